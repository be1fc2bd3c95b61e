// Views that show stored records register how to read them again. Before a
// page that lost the live session accepts input again ("在此处继续"), it
// reloads every record it shows, so nothing typed afterwards rests on text
// another page has replaced.
const reloaders = new Set<() => Promise<void>>();

export function registerReloader(fn: () => Promise<void>): () => void {
  reloaders.add(fn);
  return () => {
    reloaders.delete(fn);
  };
}

/** Runs every registered reload and waits for all of them. */
export async function reloadAll(): Promise<void> {
  await Promise.all([...reloaders].map((fn) => fn()));
}
