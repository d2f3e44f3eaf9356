import AddSheet from './AddSheet.jsx';
import EditSheet from './EditSheet.jsx';
import DeleteSheet from './DeleteSheet.jsx';
import SecretSheet from './SecretSheet.jsx';
import GroupSheet from './GroupSheet.jsx';
import SettingsSheet from './SettingsSheet.jsx';
import { useStore } from '../store/index.js';

// The sheets by kind; an unknown kind shows nothing.
export const SHEETS = {
  add: AddSheet,
  edit: EditSheet,
  confirmDelete: DeleteSheet,
  secret: SecretSheet,
  group: GroupSheet,
  settings: SettingsSheet,
};

// Sheets that name an account show only while that account still exists.
const NEEDS_ACCOUNT = new Set(['edit', 'confirmDelete', 'secret']);

export default function SheetHost() {
  const sheet = useStore((s) => s.sheet);
  const accountExists = useStore((s) => Boolean(s.sheet?.id) && s.accounts.some((a) => a.id === s.sheet.id));
  if (!sheet) return null;
  if (NEEDS_ACCOUNT.has(sheet.kind) && !accountExists) return null;
  const Sheet = Object.hasOwn(SHEETS, sheet.kind) ? SHEETS[sheet.kind] : null;
  // A sheet opened in place of another starts afresh, even of the same kind.
  return Sheet ? <Sheet key={`${sheet.kind}:${sheet.id ?? ''}`} sheet={sheet} /> : null;
}
