import { useStore } from '../store/index.js';

// The sheets by kind. The add, edit, delete, setup-key, group and settings sheets
// register here as they are built; an unknown kind shows nothing.
export const SHEETS = {};

// Sheets that name an account show only while that account still exists.
const NEEDS_ACCOUNT = new Set(['edit', 'confirmDelete', 'secret']);

export default function SheetHost() {
  const sheet = useStore((s) => s.sheet);
  const accountExists = useStore((s) => Boolean(s.sheet?.id) && s.accounts.some((a) => a.id === s.sheet.id));
  if (!sheet) return null;
  if (NEEDS_ACCOUNT.has(sheet.kind) && !accountExists) return null;
  const Sheet = Object.hasOwn(SHEETS, sheet.kind) ? SHEETS[sheet.kind] : null;
  return Sheet ? <Sheet sheet={sheet} /> : null;
}
