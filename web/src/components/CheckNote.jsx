import Icon from './Icon.jsx';

export default function CheckNote({ children }) {
  return (
    <p className="check-note">
      <Icon name="check" size={16} />
      <span>{children}</span>
    </p>
  );
}
