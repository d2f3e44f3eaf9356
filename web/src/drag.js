import { client } from './client.js';

const INTERACTIVE = 'button, input, textarea, select, a, [role="option"], [data-no-drag]';

// Props of a drag region: pressing moves the window, a double click zooms it.
export const dragRegion = {
  'data-drag-region': '',
  onMouseDown(e) {
    if (e.button !== 0 || e.target.closest(INTERACTIVE)) return;
    if (e.detail > 1) return;
    client?.startDragging();
  },
  onDoubleClick(e) {
    if (e.target.closest(INTERACTIVE)) return;
    client?.toggleMaximize();
  },
};
