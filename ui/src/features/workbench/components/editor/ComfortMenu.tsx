// "排版": the reading comfort of the text (font, size, line height, text
// width, paragraph indent, theme), applied at once and remembered.
import { useEffect, useRef, useState } from 'react';
import { LIMITS, ROOM_DEFAULTS, setRoomPrefs, useRoom, type FontChoice, type ThemeChoice } from '../../store/roomPrefs';

const FONTS: Array<[FontChoice, string]> = [
  ['song', '宋体'],
  ['hei', '黑体'],
  ['kai', '楷体'],
  ['system', '系统默认'],
];
const THEMES: Array<[ThemeChoice, string]> = [
  ['light', '明亮'],
  ['sepia', '护眼'],
  ['dark', '夜间'],
];

export function ComfortMenu() {
  const room = useRoom();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <div className="qn-comfort" ref={box}>
      <button type="button" className="qn-btn" aria-expanded={open} title="字体、字号、行距、版心宽度、主题" onClick={() => setOpen(!open)}>
        排版
      </button>
      {open ? (
        <div className="qn-comfort-pop" role="dialog" aria-label="排版设置">
          <label>
            字体
            <select className="qn-select" value={room.fontFamily} onChange={(e) => setRoomPrefs({ fontFamily: e.target.value as FontChoice })}>
              {FONTS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label>
            字号 {room.fontSize}px
            <input
              type="range"
              aria-label="字号"
              min={LIMITS.fontSize[0]}
              max={LIMITS.fontSize[1]}
              step={1}
              value={room.fontSize}
              onChange={(e) => setRoomPrefs({ fontSize: Number(e.target.value) })}
            />
          </label>
          <label>
            行距 {room.lineHeight.toFixed(1)}
            <input
              type="range"
              aria-label="行距"
              min={LIMITS.lineHeight[0]}
              max={LIMITS.lineHeight[1]}
              step={0.1}
              value={room.lineHeight}
              onChange={(e) => setRoomPrefs({ lineHeight: Number(e.target.value) })}
            />
          </label>
          <label>
            版心宽度 {room.textWidth > 0 ? `${room.textWidth}px` : '铺满'}
            <input
              type="range"
              aria-label="版心宽度"
              min={LIMITS.textWidth[0] - 40}
              max={LIMITS.textWidth[1]}
              step={20}
              value={room.textWidth > 0 ? room.textWidth : LIMITS.textWidth[0] - 40}
              onChange={(e) => {
                const v = Number(e.target.value);
                setRoomPrefs({ textWidth: v < LIMITS.textWidth[0] ? 0 : v });
              }}
            />
          </label>
          <label className="qn-comfort-check">
            <input type="checkbox" checked={room.indent} onChange={(e) => setRoomPrefs({ indent: e.target.checked })} />
            段首缩进两字（仅显示，不改动正文）
          </label>
          <div className="qn-comfort-themes" role="radiogroup" aria-label="主题">
            {THEMES.map(([v, l]) => (
              <button
                key={v}
                type="button"
                role="radio"
                aria-checked={room.theme === v}
                className={`qn-theme-chip qn-theme-chip-${v}${room.theme === v ? ' on' : ''}`}
                onClick={() => setRoomPrefs({ theme: v })}
              >
                {l}
              </button>
            ))}
          </div>
          <button
            type="button"
            className="qn-link"
            onClick={() =>
              setRoomPrefs({
                fontFamily: ROOM_DEFAULTS.fontFamily,
                fontSize: ROOM_DEFAULTS.fontSize,
                lineHeight: ROOM_DEFAULTS.lineHeight,
                textWidth: ROOM_DEFAULTS.textWidth,
                indent: ROOM_DEFAULTS.indent,
                theme: ROOM_DEFAULTS.theme,
              })
            }
          >
            恢复默认
          </button>
        </div>
      ) : null}
    </div>
  );
}
