// Keyboard helpers. Chinese authors type through an input method: the Enter
// or Escape that ends a composition must never submit, close or stop
// anything, so every Enter/Escape handler goes through `isImeEvent`.

interface KeyLike {
  key: string;
  keyCode?: number;
  isComposing?: boolean;
  nativeEvent?: { isComposing?: boolean; keyCode?: number };
}

/** True while an input method is composing (browsers report keyCode 229 then). */
export function isImeEvent(e: KeyLike): boolean {
  return Boolean(e.isComposing || e.nativeEvent?.isComposing || e.keyCode === 229 || e.nativeEvent?.keyCode === 229);
}

/** Enter without composition (Shift and modifiers are left to the caller). */
export function isPlainEnter(e: KeyLike): boolean {
  return e.key === 'Enter' && !isImeEvent(e);
}

/** Escape without composition. */
export function isPlainEscape(e: KeyLike): boolean {
  return e.key === 'Escape' && !isImeEvent(e);
}

/** Ctrl+<key> or Cmd+<key>, case-insensitive on the letter. */
export function isModKey(e: { key: string; ctrlKey: boolean; metaKey: boolean }, letter: string): boolean {
  return (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === letter;
}
