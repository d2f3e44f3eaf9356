// One filter or group entry of the sidebar.
export default function SidebarItem({ active, leading, label, count, onClick, onDoubleClick, onContextMenu }) {
  return (
    <button
      type="button"
      className={`side-item${active ? ' active' : ''}`}
      aria-pressed={active}
      onClick={onClick}
      onDoubleClick={onDoubleClick}
      onContextMenu={onContextMenu}
    >
      <span className="side-lead">{leading}</span>
      <span className="side-label">{label}</span>
      <span className="side-count">{count}</span>
    </button>
  );
}
