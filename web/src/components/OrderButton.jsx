import { useCallback, useRef, useState } from 'react';
import Icon from './Icon.jsx';
import ContextMenu from './ContextMenu.jsx';
import { appStore, useStore } from '../store/index.js';
import { effectiveSort } from '../rules/list.js';
import { ORDERS, ORDER_LABELS } from '../texts/main.js';

// Shows the order in use (the recent order under the recent filter); the menu marks the chosen one.
export default function OrderButton() {
  const sort = useStore((s) => s.sort);
  const filter = useStore((s) => s.filter);
  const ref = useRef(null);
  const [menu, setMenu] = useState(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const shown = effectiveSort(filter, sort);

  const openMenu = () => {
    const r = ref.current.getBoundingClientRect();
    setMenu({
      x: r.left,
      y: r.bottom + 4,
      items: ORDERS.map((order) => ({
        label: ORDER_LABELS[order],
        icon: order === sort ? 'check' : undefined,
        action: () => appStore.setSort(order),
      })),
    });
  };

  return (
    <>
      <button ref={ref} type="button" className="order-button" onClick={openMenu}>
        {ORDER_LABELS[shown] ?? ORDER_LABELS.manual}
        <Icon name="chevronDown" size={12} />
      </button>
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </>
  );
}
