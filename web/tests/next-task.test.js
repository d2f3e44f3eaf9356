import { afterEach, describe, expect, it, vi } from 'vitest';

describe("the scheduler's next task", () => {
  const saved = {
    setImmediate: globalThis.setImmediate,
    clearImmediate: globalThis.clearImmediate,
    MessageChannel: globalThis.MessageChannel,
  };

  afterEach(() => {
    Object.assign(globalThis, saved);
    vi.resetModules();
  });

  it('comes from a timeout in the page, never from a message port', async () => {
    // A page as the engine shows it: no setImmediate, and message ports that are counted.
    delete globalThis.setImmediate;
    delete globalThis.clearImmediate;
    let channels = 0;
    globalThis.MessageChannel = class extends saved.MessageChannel {
      constructor() {
        super();
        channels += 1;
      }
    };
    vi.resetModules();
    await import('../src/nextTask.js');
    const scheduler = await import('scheduler');
    const ran = await new Promise((resolve) => {
      scheduler.unstable_scheduleCallback(scheduler.unstable_NormalPriority, () => resolve(true));
    });
    expect(ran).toBe(true);
    expect(channels).toBe(0);
  });

  it('leaves a setImmediate the page already has', async () => {
    const own = vi.fn();
    globalThis.setImmediate = own;
    vi.resetModules();
    await import('../src/nextTask.js');
    expect(globalThis.setImmediate).toBe(own);
  });
});
