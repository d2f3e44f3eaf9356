import { describe, expect, it } from 'vitest';
import { progressReducer, progressText, stoppedToast } from '../src/rules/addProgress.js';
import { createDiscarder } from '../src/drafts.js';

describe('progress of a run of adds', () => {
  it('counts the adds of a run and ends with nothing to show', () => {
    const steps = [{ type: 'start', total: 3 }, { type: 'added' }, { type: 'added' }];
    const states = [];
    let state = null;
    for (const action of steps) {
      state = progressReducer(state, action);
      states.push(state);
    }
    expect(states).toEqual([
      { total: 3, added: 0 },
      { total: 3, added: 1 },
      { total: 3, added: 2 },
    ]);
    expect(progressText(state)).toBe('2 / 3 件を追加中…');
    expect(progressReducer(state, { type: 'end' })).toBeNull();
    // An add reported after the run ended, or beyond its total, changes nothing.
    expect(progressReducer(null, { type: 'added' })).toBeNull();
    expect(progressReducer({ total: 1, added: 1 }, { type: 'added' })).toEqual({ total: 1, added: 1 });
  });

  it('says how many of how many were added when stopped', () => {
    expect(stoppedToast(2000, 1278)).toBe('2000 件のうち 1278 件を追加して止めました');
  });
});

describe('discarding drafts', () => {
  it('keeps a few requests in flight and sends every draft once, in order', async () => {
    const waiting = [];
    const sent = [];
    let most = 0;
    const discard = createDiscarder((id) => {
      sent.push(id);
      most = Math.max(most, sent.length - done);
      return new Promise((resolve, reject) => waiting.push(id === 'd3' ? reject : resolve));
    }, 4);
    let done = 0;
    discard(Array.from({ length: 10 }, (_, i) => `d${i}`));
    expect(sent).toEqual(['d0', 'd1', 'd2', 'd3']);
    while (done < 10) {
      waiting[done]();
      done += 1;
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(sent).toEqual(Array.from({ length: 10 }, (_, i) => `d${i}`));
    expect(most).toBe(4);
    // Later drafts still go out after a refused one and after the queue ran dry.
    discard(['e0']);
    expect(sent.at(-1)).toBe('e0');
  });
});
