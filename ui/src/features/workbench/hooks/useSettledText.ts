// Texts that follow the editor's text at a distance, so a keystroke's frame
// holds one render of the editor and not also a scan or count of 30,000 字.
import { useEffect, useState } from 'react';

/** The text `ms` after the last change (what the sensitive-word scan reads). */
export function useLagging(text: string, ms: number): string {
  const [lagging, setLagging] = useState(text);
  useEffect(() => {
    const t = setTimeout(() => setLagging(text), ms);
    return () => clearTimeout(t);
  }, [text, ms]);
  return lagging;
}

/**
 * The text as it stood when typing last paused for `ms`; a new `key` (the
 * chapter opened, a text pushed from outside) gives the text at once.
 */
export function useSettled(text: string, ms: number, key: string): string {
  const [settled, setSettled] = useState({ key, text });
  useEffect(() => {
    const t = setTimeout(() => setSettled({ key, text }), ms);
    return () => clearTimeout(t);
  }, [text, ms, key]);
  return settled.key === key ? settled.text : text;
}
