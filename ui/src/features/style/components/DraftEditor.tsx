// The style draft editor: passages with scene, note and per-passage rewrite
// by feedback, a new batch from the one-sentence description, hard rules (at
// most five), the legacy card while it is not empty, the name, and saving.
import { useState } from 'react';
import { refreshStyles } from '../../../shared/styles';
import { Field } from '../../../shared/fields';
import { runTask } from '../../../shared/taskRun';
import { errorMessage } from '../../../shared/bridge';
import { saveStyle } from '../api';
import { showAlert } from '../../../shared/dialogs';
import { isPlainEnter } from '../../../shared/keys';
import { Modal } from '../../../shared/Modal';
import { toast } from '../../../shared/toasts';
import { useTasks } from '../../../shared/tasks';
import { closeDraft, editDraft, pushDraft, resetAssistant, runDesign, useStyleDraft, type Excerpt } from '../store/styleDraft';

const SCENES = ['对话', '动作', '心理', '环境'];
const MAX_RULES = 5;

function ExcerptBox({ e, index, busyKey, onRewrite }: { e: Excerpt; index: number; busyKey: string | null; onRewrite: (i: number, feedback: string) => void }) {
  const [feedback, setFeedback] = useState('');
  const set = (patch: Partial<Excerpt>) =>
    editDraft((d) => ({ ...d, excerpts: d.excerpts.map((x, i) => (i === index ? { ...x, ...patch } : x)) }));
  const rewriting = busyKey !== null && busyKey === e.key;
  const run = () => {
    if (!feedback.trim() || busyKey !== null) return;
    onRewrite(index, feedback.trim());
  };
  return (
    <div className="qn-excerpt" data-testid="style-excerpt">
      <div className="qn-row">
        <select className="qn-select" aria-label="场景" value={e.scene} onChange={(ev) => set({ scene: ev.target.value })}>
          {SCENES.map((s) => (
            <option key={s} value={s}>
              {s}场景
            </option>
          ))}
        </select>
        <span className={`qn-scene qn-scene-${e.scene}`}>{e.scene}</span>
        <span className="qn-spacer" />
        <button
          type="button"
          className="qn-link qn-danger"
          onClick={() => editDraft((d) => ({ ...d, excerpts: d.excerpts.filter((_, i) => i !== index) }))}
        >
          删除
        </button>
      </div>
      <textarea
        className="qn-textarea"
        aria-label="片段正文"
        rows={4}
        style={{ marginTop: 6 }}
        value={e.text}
        onChange={(ev) => set({ text: ev.target.value })}
      />
      <input
        className="qn-input"
        style={{ width: '100%', marginTop: 6 }}
        placeholder="备注（可选），如「多学这种感觉」「少用这种感觉」"
        value={e.note}
        onChange={(ev) => set({ note: ev.target.value })}
      />
      <div className="qn-row" style={{ marginTop: 6 }}>
        <input
          className="qn-input"
          style={{ flex: 1 }}
          placeholder="调整反馈，如「再冷峻点」「节奏再快些」"
          value={feedback}
          onChange={(ev) => setFeedback(ev.target.value)}
          onKeyDown={(ev) => {
            if (isPlainEnter(ev)) {
              ev.preventDefault();
              run();
            }
          }}
        />
        <button type="button" className="qn-btn" disabled={!feedback.trim() || busyKey !== null} onClick={run}>
          {rewriting ? '重写中…' : '按反馈重写'}
        </button>
      </div>
    </div>
  );
}

export function DraftEditor() {
  const draft = useStyleDraft((s) => s.draft);
  const lastError = useStyleDraft((s) => s.lastError);
  const designing = useTasks((s) => s.byKind.style_design?.status === 'running');
  const [busyKey, setBusyKey] = useState<string | null>(null);
  if (!draft) return null;

  const rewrite = async (index: number, feedback: string) => {
    await pushDraft().catch(() => undefined);
    const { draft: d, draftKey } = useStyleDraft.getState();
    const key = d?.excerpts[index]?.key;
    if (!d || !key || !draftKey) return;
    setBusyKey(key);
    try {
      const r = await runTask<{ excerptKey: string; text: string; applied: boolean }>('style_refine', {
        draftKey,
        excerptKey: key,
        feedback,
      });
      if (r?.applied) editDraft((x) => ({ ...x, excerpts: x.excerpts.map((e) => (e.key === r.excerptKey ? { ...e, text: r.text } : e)) }));
    } catch (e) {
      useStyleDraft.setState({ lastError: errorMessage(e) });
    } finally {
      setBusyKey(null);
    }
  };

  const batch = () => {
    const sentence = useStyleDraft.getState().sentence;
    if (!sentence.trim()) {
      void showAlert('请先在页面上方的「一句话定制」输入框里写一句描述（或调整反馈），再来生成');
      return;
    }
    void runDesign('refine-batch', sentence);
  };

  const save = async () => {
    const name = draft.name.trim();
    if (!name) {
      void showAlert('请填写风格名称');
      return;
    }
    const excerpts = draft.excerpts.filter((e) => e.text.trim()).map(({ text, scene, note }) => ({ text, scene, note }));
    if (!excerpts.length && !draft.legacyCard.trim()) {
      void showAlert('风格内容为空：请至少保留一段范文片段，或填写旧版风格说明');
      return;
    }
    const rules = draft.rules.map((r) => r.trim()).filter(Boolean).slice(0, MAX_RULES);
    try {
      await saveStyle({
        ...(draft.id ? { id: draft.id } : {}),
        project_id: '',
        name,
        style_card: draft.legacyCard,
        excerpts,
        hard_rules: rules,
        is_custom: true,
      });
    } catch (e) {
      void showAlert(`保存失败：${errorMessage(e)}`);
      return;
    }
    await refreshStyles();
    toast('风格已保存');
    await resetAssistant();
  };

  return (
    <Modal
      open
      title={draft.id ? `编辑风格：${draft.name}` : '风格片段编辑'}
      width={760}
      onClose={() => void closeDraft()}
      footer={
        <>
          <input
            className="qn-input"
            style={{ flex: 1 }}
            aria-label="风格名称"
            placeholder="风格名称 *"
            value={draft.name}
            onChange={(e) => editDraft((d) => ({ ...d, name: e.target.value }))}
          />
          <button type="button" className="qn-btn" onClick={() => void closeDraft()}>
            取消
          </button>
          <button type="button" className="qn-btn qn-btn-primary" onClick={() => void save()}>
            保存
          </button>
        </>
      }
    >
      <p className="qn-note">
        这些片段会作为「范文」注入生成——模型照着体会语感节奏，不会照抄内容。可以删除不要的、用反馈重写、加备注。
      </p>
      {draft.excerpts.length === 0 ? <p className="qn-muted">暂无片段。点下方「再生成一批」用一句话描述来生成候选。</p> : null}
      {draft.excerpts.map((e, i) => (
        <ExcerptBox key={e.key ?? `i${i}`} e={e} index={i} busyKey={busyKey} onRewrite={(idx, f) => void rewrite(idx, f)} />
      ))}
      <div className="qn-row">
        <button type="button" className="qn-btn" disabled={designing} onClick={batch}>
          {designing ? '生成中…' : '按上面的描述再生成一批'}
        </button>
        <button
          type="button"
          className="qn-btn"
          onClick={() => editDraft((d) => ({ ...d, excerpts: [...d.excerpts, { scene: '对话', text: '', note: '' }] }))}
        >
          手动添加片段
        </button>
        {lastError ? <span className="qn-small qn-msg-bad">{lastError}</span> : null}
      </div>
      <div className="qn-section">
        <b>硬性约束（≤5 条，只放模型能可靠执行的规则）</b>
        <p className="qn-note">只写人称、视角、禁用词这类硬规则；句长、对话比例等交给范文片段隐式传递，不要写数字目标。</p>
        {draft.rules.map((r, i) => (
          <div key={i} className="qn-row" style={{ marginBottom: 6 }}>
            <input
              className="qn-input"
              style={{ flex: 1 }}
              placeholder={`约束 ${i + 1}`}
              value={r}
              onChange={(e) => editDraft((d) => ({ ...d, rules: d.rules.map((x, j) => (j === i ? e.target.value : x)) }))}
            />
            <button
              type="button"
              className="qn-icon-btn"
              aria-label="删除约束"
              onClick={() => editDraft((d) => ({ ...d, rules: d.rules.filter((_, j) => j !== i) }))}
            >
              ✕
            </button>
          </div>
        ))}
        {draft.rules.length < MAX_RULES ? (
          <button type="button" className="qn-btn" onClick={() => editDraft((d) => ({ ...d, rules: [...d.rules, ''] }))}>
            添加约束
          </button>
        ) : null}
      </div>
      {draft.legacyCard ? (
        <Field label="旧版风格说明（兼容保留，可清空后改用片段机制）">
          <textarea
            className="qn-textarea"
            value={draft.legacyCard}
            onChange={(e) => editDraft((d) => ({ ...d, legacyCard: e.target.value }))}
          />
        </Field>
      ) : null}
    </Modal>
  );
}
