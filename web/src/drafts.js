// Drafts the sheet lets go of, sent a few at a time: closing a sheet over thousands of
// drafts must not put thousands of requests in flight at once. Failures are dropped: a
// draft the core no longer holds needs nothing more.
export function createDiscarder(send, inFlight = 4) {
  const queue = [];
  let next = 0;
  let running = 0;

  function pump() {
    while (running < inFlight && next < queue.length) {
      const id = queue[next];
      next += 1;
      running += 1;
      let sending;
      try {
        sending = Promise.resolve(send(id));
      } catch {
        sending = Promise.resolve();
      }
      sending
        .catch(() => {})
        .finally(() => {
          running -= 1;
          pump();
        });
    }
    if (next === queue.length) {
      queue.length = 0;
      next = 0;
    }
  }

  return (ids) => {
    for (const id of ids) queue.push(id);
    pump();
  };
}
