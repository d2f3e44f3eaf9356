import EditForm from './EditForm.jsx';
import { useStore } from '../store/index.js';

export default function EditSheet({ sheet }) {
  const account = useStore((s) => s.accounts.find((a) => a.id === sheet.id) ?? null);
  return account ? <EditForm account={account} /> : null;
}
