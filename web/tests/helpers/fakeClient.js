// A command client for view tests: records every call, answers from `answers`
// (a value, a function of the arguments, or an Error whose message is the error text)
// and lets tests send events.
export const sent = [];
export const answers = {};
export const listeners = {};

function call(name) {
  return async (...args) => {
    sent.push([name, ...args]);
    const answer = answers[name];
    if (answer instanceof Error) throw answer.message;
    const value = typeof answer === 'function' ? await answer(...args) : answer;
    if (value instanceof Error) throw value.message;
    return value ?? null;
  };
}

const base = {
  listen(event, handler) {
    (listeners[event] ??= new Set()).add(handler);
    return () => listeners[event].delete(handler);
  },
  startDragging: () => {},
  toggleMaximize: () => {},
};

export const client = new Proxy(base, {
  get: (target, key) => (key in target ? target[key] : call(key)),
});

export function emit(event) {
  for (const handler of listeners[event] ?? []) handler(null);
}

export function reset() {
  sent.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  for (const k of Object.keys(listeners)) delete listeners[k];
}

export const names = () => sent.map((c) => c[0]);

export const module = { client, createClient: () => client, COMMAND_NAMES: [] };
