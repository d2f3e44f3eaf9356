import { appStore } from './store/index.js';
import { client } from './client.js';

// Asks the core for the setup key (it asks for the device owner) and opens its sheet.
export async function revealSecret(account) {
  const result = await appStore.run(client.revealSecret(account.id));
  if (result.ok) appStore.open({ kind: 'secret', id: account.id, key: result.value?.key, uri: result.value?.uri });
}

export function updateAccount(account, patch) {
  return appStore.run(client.updateAccount(account.id, patch));
}
