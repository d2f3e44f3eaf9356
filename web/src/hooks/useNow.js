import { useEffect, useState } from 'react';

// The current time, re-read every `ms`; views that show a countdown re-render with it.
export function useNow(ms = 100) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}
