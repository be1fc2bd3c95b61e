// The style workshop "风格工坊": presets, the one-sentence design, the
// distillation from a reference text, the library of stored styles, and the
// style draft editor. Passages the model wrote are shown as plain text.
import { useEffect, useState } from 'react';
import { deleteStyle, loadPresets, type StylePreset } from '../api';
import { refreshStyles, setActiveStyleId, useStyles } from '../../../shared/styles';
import type { StyleTemplate } from '../../../shared/records';
import '../../../shared/records.css';
import { Badge, Field } from '../../../shared/fields';
import { showConfirm } from '../../../shared/dialogs';
import { useTasks } from '../../../shared/tasks';
import { DraftEditor } from './DraftEditor';
import { loadDraft, openDraft, runDesign, summaryLine, useStyleDraft, type Excerpt } from '../store/styleDraft';

function excerptsOf(v: unknown): Excerpt[] {
  return (Array.isArray(v) ? v : []).map((e) => ({
    text: String(e?.text ?? ''),
    scene: String(e?.scene ?? '对话'),
    note: String(e?.note ?? ''),
  }));
}
function rulesOf(v: unknown): string[] {
  return Array.isArray(v) ? v.map(String) : [];
}

function presetDraft(p: StylePreset) {
  return { name: p.name, excerpts: excerptsOf(p.excerpts), rules: rulesOf(p.hard_rules), legacyCard: '' };
}

export function StylePage() {
  const styles = useStyles((s) => s.styles);
  const activeId = useStyles((s) => s.activeStyleId);
  const sentence = useStyleDraft((s) => s.sentence);
  const reference = useStyleDraft((s) => s.reference);
  const lastError = useStyleDraft((s) => s.lastError);
  const designing = useTasks((s) => s.byKind.style_design?.status === 'running');
  const [presets, setPresets] = useState<StylePreset[]>([]);
  const [mode, setMode] = useState<string>('');

  useEffect(() => {
    void loadPresets().then(setPresets);
    void loadDraft().catch(() => undefined);
    void refreshStyles().catch(() => undefined);
  }, []);

  const applyPreset = async (p: StylePreset) => {
    const stored = styles.find((s) => s.name === p.name);
    if (stored) await setActiveStyleId(stored.id);
    else openDraft(presetDraft(p));
  };
  const design = async (m: 'quick' | 'distill', text: string) => {
    setMode(m);
    await runDesign(m, text);
    setMode('');
  };
  const edit = (s: StyleTemplate) =>
    openDraft({
      id: s.id,
      name: String(s.name ?? ''),
      excerpts: excerptsOf(s.excerpts),
      rules: rulesOf(s.hard_rules),
      legacyCard: String(s.style_card ?? ''),
    });
  const remove = async (s: StyleTemplate) => {
    if (!(await showConfirm(`删除风格「${s.name}」？`))) return;
    await deleteStyle(s.id);
    if (useStyles.getState().activeStyleId === s.id) await setActiveStyleId(null);
    await refreshStyles();
  };

  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <h1 className="qn-page-title">风格工坊</h1>
      </div>
      <p className="qn-note">
        风格通过「范文片段 + 少量硬约束」生效：生成时按场景自动挑选 1-2 段范文供模型体会语感（严禁照抄），硬性约束逐条遵守。
        风格全局生效，在「写作工作台」右侧顶部切换当前风格。
      </p>

      <section className="qn-section">
        <div className="qn-section-head">
          <h2 className="qn-section-title">内置预设风格</h2>
          <span className="qn-section-aside">选一个就能直接开始写，可再编辑</span>
        </div>
        <div className="qn-style-grid">
          {presets.length === 0 ? <p className="qn-muted">暂无内置预设。</p> : null}
          {presets.map((p) => (
            <div key={p.name} className="qn-card" data-testid="style-preset">
              <div className="qn-card-title">{p.name}</div>
              <div className="qn-muted">{p.description}</div>
              <div className="qn-small">{summaryLine(p.excerpts, p.hard_rules)}</div>
              <div className="qn-row" style={{ marginTop: 8 }}>
                <button type="button" className="qn-btn qn-btn-primary" onClick={() => void applyPreset(p)}>
                  {styles.some((s) => s.name === p.name) ? '直接使用' : '使用'}
                </button>
                <button type="button" className="qn-btn" onClick={() => openDraft(presetDraft(p))}>
                  查看改编
                </button>
              </div>
            </div>
          ))}
        </div>
      </section>

      <section className="qn-section">
        <div className="qn-section-head">
          <h2 className="qn-section-title">一句话定制</h2>
          <span className="qn-section-aside">生成候选范文片段，选一个、改两笔、说「再冷峻点」都行</span>
        </div>
        <Field
          label="你想要什么风格？"
          hint="随意描述即可，例：「像纸鸢听潮的风格，但更细腻点」「快节奏、别磨叽、打斗干脆」"
        >
          <textarea
            className="qn-textarea"
            aria-label="你想要什么风格？"
            placeholder="一句话或几句话都行，提到喜欢的作者/作品类型也可以…"
            value={sentence}
            onChange={(e) => useStyleDraft.setState({ sentence: e.target.value })}
          />
        </Field>
        <div className="qn-row">
          <button
            type="button"
            className="qn-btn qn-btn-primary"
            disabled={designing || !sentence.trim()}
            onClick={() => void design('quick', sentence)}
          >
            {designing && mode === 'quick' ? '正在生成风格…' : '生成风格'}
          </button>
          {lastError ? <span className="qn-small qn-msg-bad">{lastError}</span> : null}
        </div>
      </section>

      <section className="qn-section">
        <div className="qn-section-head">
          <h2 className="qn-section-title">进阶 · 参考文本蒸馏</h2>
          <span className="qn-section-aside">几句话说不清楚时，让 AI 从参考文本中精选范文片段</span>
        </div>
        <Field
          label="参考文本"
          hint="粘贴你有权使用的文段（最多 8000 字）。仅本地分析、用于个人写作参考，不做任何外传或再分发；发布内容的原创性请自行核查。"
        >
          <textarea
            className="qn-textarea"
            aria-label="参考文本"
            rows={5}
            placeholder="粘贴参考文段…"
            value={reference}
            onChange={(e) => useStyleDraft.setState({ reference: e.target.value })}
          />
        </Field>
        <button
          type="button"
          className="qn-btn"
          disabled={designing || !reference.trim()}
          onClick={() => void design('distill', reference)}
        >
          {designing && mode === 'distill' ? '正在蒸馏风格…' : '从参考文本蒸馏风格'}
        </button>
      </section>

      <section className="qn-section">
        <h2 className="qn-section-title">我的风格（{styles.length}）</h2>
        {styles.length === 0 ? (
          <p className="qn-muted">还没有自定义风格。用上方预设一键使用，或用一句话定制生成。</p>
        ) : (
          <div className="qn-rows" style={{ marginTop: 10 }}>
            {styles.map((s) => {
              const ex = Array.isArray(s.excerpts) ? s.excerpts : [];
              const card = String(s.style_card ?? '');
              return (
                <div key={s.id} className="qn-list-row" data-testid="style-row">
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <b>{s.name}</b>{' '}
                    {s.id === activeId ? <Badge tone="green">使用中</Badge> : null}
                    <div className="qn-small qn-muted">
                      {!ex.length && card ? card.slice(0, 60) : summaryLine(ex, s.hard_rules)}
                      {s.is_custom === false || s.is_custom === 0 ? ' · 预设' : ''}
                    </div>
                  </div>
                  {s.id !== activeId ? (
                    <button type="button" className="qn-link" onClick={() => void setActiveStyleId(s.id)}>
                      使用
                    </button>
                  ) : null}
                  <button type="button" className="qn-link" onClick={() => edit(s)}>
                    编辑
                  </button>
                  <button type="button" className="qn-link qn-danger" onClick={() => void remove(s)}>
                    删除
                  </button>
                </div>
              );
            })}
          </div>
        )}
      </section>
      <DraftEditor />
    </div>
  );
}
