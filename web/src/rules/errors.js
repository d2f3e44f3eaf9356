import {
  ERROR_MESSAGES,
  GENERIC_ERROR,
  IMPORT_DEFAULT_SOURCE,
  IMPORT_MESSAGES,
  IMPORT_SOURCE_NAMES,
  KEY_UNREADABLE_SUFFIX,
  SKIP_DEFAULT,
  SKIP_REASONS,
} from '../texts/errors.js';

// Own keys only: an error text such as "constructor" must not find Object's members.
function lookup(table, key) {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

// The text of a failure: a string as it is, an error object's message, else empty.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
    return error.message;
  }
  return '';
}

export function importSourceName(format) {
  return lookup(IMPORT_SOURCE_NAMES, format) ?? IMPORT_DEFAULT_SOURCE;
}

function importMessage(text) {
  const pieces = text.split(':');
  const code = pieces[0];
  const format = pieces[1] ?? '';
  const source = importSourceName(format);
  switch (code) {
    case 'importWrongPassword':
      return IMPORT_MESSAGES.wrongPassword;
    case 'importTooLarge':
      return IMPORT_MESSAGES.tooLarge;
    case 'importPasswordRequired':
      return `${source} ${IMPORT_MESSAGES.passwordRequiredSuffix}`;
    case 'importUnsupportedEncryption':
      if (format === 'ente') return IMPORT_MESSAGES.enteEncrypted;
      if (format === 'bitwarden') return IMPORT_MESSAGES.bitwardenEncrypted;
      return `${source} ${IMPORT_MESSAGES.otherEncryptedSuffix}`;
    case 'importDamaged':
      return `${source} ${IMPORT_MESSAGES.damagedSuffix}`;
    case 'importNoAccounts':
      return (
        `${source} ${IMPORT_MESSAGES.noAccountsSuffix}` +
        (format === 'spreadsheet' ? IMPORT_MESSAGES.noAccountsSpreadsheet : '')
      );
    default:
      return IMPORT_MESSAGES.unrecognized;
  }
}

const KEY_UNREADABLE = 'keyUnreadable:';

// The Japanese message for a failure; no raw error text ever reaches the screen.
export function errorMessage(error) {
  const text = errorText(error);
  if (text.startsWith(KEY_UNREADABLE)) {
    return `${text.slice(KEY_UNREADABLE.length)} ${KEY_UNREADABLE_SUFFIX}`;
  }
  if (text.startsWith('import')) return importMessage(text);
  return lookup(ERROR_MESSAGES, text) ?? GENERIC_ERROR;
}

export function skipReasonMessage(reason) {
  return (typeof reason === 'string' && lookup(SKIP_REASONS, reason)) || SKIP_DEFAULT;
}
