// The CodeMirror 6 side of the editor comparison in workbench_bench.mjs: a
// view of the chapter's text with line wrapping and the streamed generation
// shown as a block decoration after the text, updated as pieces arrive
// (what the writing room would do with CodeMirror). CodeMirror is not one of
// the page's packages; to measure it, bundle this file in a scratch folder:
//
//   mkdir /tmp/cm && cp cm_prototype.mjs /tmp/cm && cd /tmp/cm &&
//   npm install @codemirror/state @codemirror/view &&
//   <ui>/node_modules/.bin/rolldown cm_prototype.mjs --format iife --minify -o cm.js
//
// and run the benchmark with QN_BENCH_CM=/tmp/cm/cm.js.
import { EditorState, StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView, WidgetType } from '@codemirror/view';

const setPending = StateEffect.define();

class PendingWidget extends WidgetType {
  constructor(text) {
    super();
    this.text = text;
  }
  eq(other) {
    return other.text === this.text;
  }
  toDOM() {
    const el = document.createElement('div');
    el.className = 'qn-pending-text';
    el.style.whiteSpace = 'pre-wrap';
    el.textContent = this.text;
    return el;
  }
}

const pendingField = StateField.define({
  create: () => ({ text: '', deco: Decoration.none }),
  update(value, tr) {
    let text = value.text;
    for (const e of tr.effects) if (e.is(setPending)) text = e.value;
    if (text === value.text && !tr.docChanged) return value;
    const end = tr.state.doc.length;
    const deco = text ? Decoration.set([Decoration.widget({ widget: new PendingWidget(text), side: 1, block: true }).range(end)]) : Decoration.none;
    return { text, deco };
  },
  provide: (field) => EditorView.decorations.from(field, (v) => v.deco),
});

window.__qnMakeCm = (parent, text, style) => {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [EditorView.lineWrapping, pendingField, EditorView.theme({ '&': style, '.cm-content': { fontFamily: style.fontFamily } })],
    }),
  });
  return { view, pend: (t) => view.dispatch({ effects: setPending.of(t) }) };
};
