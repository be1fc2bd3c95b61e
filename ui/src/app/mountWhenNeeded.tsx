// Pieces of the page that most starts never show — the conflict dialogs,
// the kept-edits offer, the style picker — stay out of the first script:
// each is fetched the first time its store says it is wanted, and stays
// mounted from then on (it may be closing itself, or holding the author's
// half-made choice).
import { lazy, Suspense, useEffect, useState, type ComponentType } from 'react';

export function mountWhenNeeded(useNeeded: () => boolean, load: () => Promise<ComponentType>): ComponentType {
  const Lazy = lazy(() => load().then((c) => ({ default: c })));
  return function WhenNeeded() {
    const needed = useNeeded();
    const [seen, setSeen] = useState(false);
    useEffect(() => {
      if (needed) setSeen(true);
    }, [needed]);
    if (!needed && !seen) return null;
    return (
      <Suspense fallback={null}>
        <Lazy />
      </Suspense>
    );
  };
}
