// The writing room's look and layout, remembered in the settings store
// (`room_prefs`, one JSON object): reading comfort (font, size, line
// height, text width, paragraph indent, theme) and the room's layout (the
// outline fields open or folded, the chapter list and the panel folded or
// their widths). Read with the other settings at boot; a change is written
// a moment later, several changes at once.
import { create } from 'zustand';
import { keepSetting } from '../api/session';

export type FontChoice = 'song' | 'hei' | 'kai' | 'system';
export type ThemeChoice = 'light' | 'dark' | 'sepia';

export interface RoomPrefs {
  fontFamily: FontChoice;
  fontSize: number;
  lineHeight: number;
  /** Width of the text column in px; 0 fills the editor. */
  textWidth: number;
  /** First-line indent shown for each paragraph (the stored text unchanged). */
  indent: boolean;
  theme: ThemeChoice;
  /** The outline fields open (true), folded (false), or by window height (null). */
  outlineShown: boolean | null;
  /** Column widths in px; 0 until the author drags them (the layout's own, narrower in small windows). */
  listWidth: number;
  listFolded: boolean;
  panelWidth: number;
  panelFolded: boolean;
}

export const ROOM_DEFAULTS: RoomPrefs = {
  fontFamily: 'song',
  fontSize: 17,
  lineHeight: 1.9,
  textWidth: 0,
  indent: false,
  theme: 'light',
  outlineShown: null,
  listWidth: 0,
  listFolded: false,
  panelWidth: 0,
  panelFolded: false,
};

export const FONT_STACKS: Record<FontChoice, string> = {
  song: '"Noto Serif CJK SC", "Source Han Serif SC", "Songti SC", SimSun, serif',
  hei: '"Noto Sans CJK SC", "Source Han Sans SC", "PingFang SC", "Microsoft YaHei", sans-serif',
  kai: '"LXGW WenKai", KaiTi, "Kaiti SC", STKaiti, serif',
  system: 'system-ui, sans-serif',
};

export const LIMITS = {
  fontSize: [13, 28],
  lineHeight: [1.3, 2.6],
  textWidth: [480, 1400],
  listWidth: [180, 480],
  panelWidth: [260, 640],
} as const;

const clamp = (v: unknown, [lo, hi]: readonly [number, number], d: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d;
const oneOf = <T extends string>(v: unknown, options: readonly T[], d: T): T => (options.includes(v as T) ? (v as T) : d);

/** The stored JSON read leniently: unknown or out-of-range values take their defaults. */
export function parseRoomPrefs(text: string | null): RoomPrefs {
  let o: Record<string, unknown> = {};
  try {
    const v = text ? JSON.parse(text) : null;
    if (v && typeof v === 'object' && !Array.isArray(v)) o = v;
  } catch {
    // A damaged value only costs the author the defaults.
  }
  const d = ROOM_DEFAULTS;
  return {
    fontFamily: oneOf(o.fontFamily, ['song', 'hei', 'kai', 'system'], d.fontFamily),
    fontSize: Math.round(clamp(o.fontSize, LIMITS.fontSize, d.fontSize)),
    lineHeight: Math.round(clamp(o.lineHeight, LIMITS.lineHeight, d.lineHeight) * 10) / 10,
    textWidth: o.textWidth === 0 ? 0 : Math.round(clamp(o.textWidth, LIMITS.textWidth, d.textWidth)),
    indent: typeof o.indent === 'boolean' ? o.indent : d.indent,
    theme: oneOf(o.theme, ['light', 'dark', 'sepia'], d.theme),
    outlineShown: typeof o.outlineShown === 'boolean' ? o.outlineShown : null,
    listWidth: o.listWidth === 0 ? 0 : Math.round(clamp(o.listWidth, LIMITS.listWidth, d.listWidth)),
    listFolded: o.listFolded === true,
    panelWidth: o.panelWidth === 0 ? 0 : Math.round(clamp(o.panelWidth, LIMITS.panelWidth, d.panelWidth)),
    panelFolded: o.panelFolded === true,
  };
}

export const useRoom = create<RoomPrefs>(() => ({ ...ROOM_DEFAULTS }));

let writeTimer: ReturnType<typeof setTimeout> | null = null;

function writeNow(): void {
  if (writeTimer) clearTimeout(writeTimer);
  writeTimer = null;
  void keepSetting('room_prefs', JSON.stringify(useRoom.getState()));
}

/** Changes the prefs at once on screen; the store is written 400 ms after the last change. */
export function setRoomPrefs(patch: Partial<RoomPrefs>): void {
  useRoom.setState(parseRoomPrefs(JSON.stringify({ ...useRoom.getState(), ...patch })));
  if (writeTimer) clearTimeout(writeTimer);
  writeTimer = setTimeout(writeNow, 400);
}

/** Writes a waiting change before the page goes away. */
export function flushRoomPrefs(): void {
  if (writeTimer) writeNow();
}
