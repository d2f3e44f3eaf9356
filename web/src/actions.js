import { appStore, isOpen } from './store/index.js';
import { client } from './client.js';

// Asks the core for the setup key (it asks for the device owner) and opens its sheet.
// An answer that arrives once the app is known to be locked is dropped: the key must not
// wait in the store for the next unlock.
export async function revealSecret(account) {
  const result = await appStore.run(client.revealSecret(account.id));
  if (!result.ok || !isOpen(appStore.getState().app)) return;
  appStore.open({ kind: 'secret', id: account.id, key: result.value?.key, uri: result.value?.uri });
}

export function updateAccount(account, patch) {
  return appStore.run(client.updateAccount(account.id, patch));
}
