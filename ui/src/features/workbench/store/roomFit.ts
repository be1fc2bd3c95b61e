// How wide the room's side columns are drawn in the window there is: the
// text column keeps room for about 30 字 a line at the chosen type size, and
// the side columns give way first. Columns wider than the window allows
// narrow together, each by its share of what it can give above its minimum
// (a widened one gives most); when that is not enough one folds to its rail
// (the chapter list, unless the author opened that rail in this window, then
// the panel), and only then the other. The author's remembered widths and
// folds are left as they are: a larger window draws them again.

export interface ColumnWish {
  /** The width the author chose, or the layout's own. */
  want: number;
  /** The narrowest it is drawn before it folds. */
  min: number;
  /** Folded by the author. */
  folded: boolean;
}

/** The drawn widths; null: shown as its rail. */
export interface ColumnFit {
  list: number | null;
  panel: number | null;
}

/** The folded column's rail, px. */
export const RAIL = 28;

/** The editor column's width around the text's own: the text's padding, the editor's and the border. */
const TEXT_CHROME = 70;

/** The narrowest editor column for `chars` 字 a line at `fontSize` px. */
export const textColumnMin = (fontSize: number, chars = 30) => chars * fontSize + TEXT_CHROME;

export function fitColumns(total: number, textMin: number, list: ColumnWish, panel: ColumnWish, keepOpen: 'list' | 'panel' | null): ColumnFit {
  const fit: ColumnFit = { list: list.folded ? null : list.want, panel: panel.folded ? null : panel.want };
  const room = () => total - (fit.list ?? RAIL) - (fit.panel ?? RAIL);
  if (room() >= textMin) return fit;
  // Narrowed each by its share of what both can give (a widened column gives most).
  const deficit = textMin - room();
  const fromList = fit.list !== null ? fit.list - list.min : 0;
  const fromPanel = fit.panel !== null ? fit.panel - panel.min : 0;
  if (fromList + fromPanel >= deficit) {
    const cut = Math.round((deficit * fromList) / (fromList + fromPanel));
    if (fit.list !== null) fit.list -= cut;
    if (fit.panel !== null) fit.panel -= deficit - cut;
    return fit;
  }
  // Folding one: the other takes back what the text leaves it, up to its wish.
  const order: Array<'list' | 'panel'> = keepOpen === 'list' ? ['panel', 'list'] : ['list', 'panel'];
  for (const col of order) {
    if (fit[col] === null) continue;
    fit[col] = null;
    const other = col === 'list' ? 'panel' : 'list';
    const wish = other === 'list' ? list : panel;
    if (fit[other] !== null) fit[other] = Math.max(wish.min, Math.min(wish.want, total - RAIL - textMin));
    if (room() >= textMin) return fit;
  }
  return fit;
}
