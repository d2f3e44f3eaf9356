// React's scheduler hands its work to the next task through a MessageChannel when the page has
// no setImmediate. In this engine every message on a port travels through the network process
// and back, twice for each render at rest; a zero timeout stays in the page's own process.
// Imported before React, so that its scheduler finds this when it loads.
if (typeof globalThis.setImmediate !== 'function') {
  globalThis.setImmediate = (callback, ...args) => setTimeout(callback, 0, ...args);
  globalThis.clearImmediate = (id) => clearTimeout(id);
}
