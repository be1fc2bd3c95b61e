// One model service on the settings page: header with its badges and
// actions, the connection test, and, when open, the chat model with the live
// and offline lists, the advanced options and the API key.
//
// A key is never shown back: the field is a write-only password field
// (`autocomplete="new-password"`), and the page only ever sees the core's
// masked form ("已保存" for short keys, whose head and tail would give them
// away). A plain-http address that is not on this machine gets a warning:
// the key would travel unencrypted.
import { useEffect, useRef, useState } from 'react';
import type { Row } from '../../../shared/normalize';
import { refreshProviders, setActiveProvider, useModels } from '../../../shared/models';
import type { Provider } from '../../../shared/records';
import { showConfirm } from '../../../shared/dialogs';
import { formatTimestamp } from '../../../shared/format';
import { Badge, Field } from '../../../shared/fields';
import * as api from '../api';
import { useConnectionTest, useProviderKey, useProviderModels } from '../hooks/useProvider';

const k = (n: unknown) => `${Math.round(Number(n || 0) / 1000)}k`;
const okTone = (m: string) => (m.startsWith('✓') ? 'qn-msg-ok' : 'qn-msg-bad');

/**
 * A text field bound to one provider value: it keeps its own text while the
 * author types (each change is sent, the store answers later), and takes the
 * stored value when that changes while the field is not focused.
 */
function BoundInput({
  value,
  label,
  onText,
  onBlur,
}: {
  value: string;
  label: string;
  onText: (t: string) => void;
  onBlur?: () => void;
}) {
  const [text, setText] = useState(value);
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(value);
  }, [value]);
  return (
    <input
      className="qn-input"
      aria-label={label}
      value={text}
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        onBlur?.();
      }}
      onChange={(e) => {
        setText(e.target.value);
        onText(e.target.value);
      }}
    />
  );
}

/** A service on this machine (Ollama and the like) needs no key; any other does. */
export function keyHint(baseUrl: string | null | undefined): string {
  return /^https?:\/\/(localhost|127\.\d+\.\d+\.\d+|\[::1\])(:\d+)?(\/|$)/i.test(String(baseUrl ?? '').trim())
    ? '本机服务（如 Ollama）可留空'
    : '必填';
}

export function ProviderCard({ p, preset, startOpen }: { p: Provider; preset: Row | undefined; startOpen: boolean }) {
  const status = useModels((s) => s.providerStatus[p.id]) ?? {};
  const activeId = useModels((s) => s.activeProviderId ?? s.providers[0]?.id ?? null);
  const active = activeId === p.id;
  const [open, setOpen] = useState(startOpen);
  const [search, setSearch] = useState('');
  useEffect(() => {
    if (startOpen) setOpen(true);
  }, [startOpen]);
  const keySaved = status.keySaved === true;
  const recommended = String(preset?.chat_model ?? '');
  const { models, fetching, fetchMsg, refresh } = useProviderModels(p.id, open, keySaved);
  const { keyInput, setKeyInput, keyMsg, saveKey, clearKey } = useProviderKey(p.id);
  const { testing, test, runTest } = useConnectionTest(
    p.id,
    () => (keyInput.trim() ? saveKey() : null),
    () => setOpen(true),
  );

  const onSaveKey = async () => {
    if (await saveKey()) void refresh();
  };

  const remove = async () => {
    if (!(await showConfirm(`删除 ${p.label} 配置？`))) return;
    await api.removeProvider(p.id);
    await refreshProviders();
  };

  const update = async (patch: Partial<Provider>) => {
    await api.updateProvider(p.id, patch).catch(() => undefined);
    await refreshProviders();
  };
  const choose = async (model: string) => {
    await api.chooseModel(p.id, model);
    await refreshProviders();
  };

  const chatOptions = (Array.isArray(preset?.chat_model_options) && (preset!.chat_model_options as string[]).length
    ? (preset!.chat_model_options as string[])
    : []) as string[];
  const embedOptions = (Array.isArray(preset?.embed_model_options) ? preset!.embed_model_options : []) as string[];
  const listed = models
    ? [...models.items].sort((a, b) => Number(b.id === recommended) - Number(a.id === recommended))
    : [];
  const shown = listed.filter((m) => m.id.toLowerCase().includes(search.toLowerCase()));

  return (
    <div className={`qn-provider ${active ? 'qn-provider-active' : ''}`} data-testid="provider-card">
      <div className="qn-provider-head">
        <b>{p.label}</b>
        {p.kind === 'anthropic' ? <Badge tone="yellow">Claude 协议</Badge> : <Badge tone="blue">OpenAI 兼容</Badge>}
        {keySaved ? <Badge tone="green">Key 已保存</Badge> : <Badge tone="red">未配置 Key</Badge>}
        {active ? <Badge tone="green">当前使用</Badge> : null}
        <span className="qn-spacer" />
        {!active ? (
          <button type="button" className="qn-btn" onClick={() => void setActiveProvider(p.id)}>
            设为当前
          </button>
        ) : null}
        <button type="button" className="qn-btn" disabled={testing} onClick={() => void runTest()}>
          {testing ? '测试中…' : '测试连接'}
        </button>
        <button type="button" className="qn-btn" onClick={() => setOpen((o) => !o)}>
          {open ? '收起' : '配置'}
        </button>
        <button type="button" className="qn-btn qn-danger" onClick={() => void remove()}>
          删除
        </button>
      </div>
      {status.insecureBaseUrl ? (
        <div className="qn-box-bad" data-testid="insecure-warning">
          ⚠ 服务地址使用未加密的 http://，API Key 与创作内容会以明文经过网络传输；如非本机服务，请改用 https://。
        </div>
      ) : null}
      {test ? (
        <div className={test.ok ? 'qn-box-ok' : 'qn-box-bad'} data-testid="test-result">
          {test.message}
          {test.ok && !active ? (
            <>
              {' '}
              <button type="button" className="qn-link" onClick={() => void setActiveProvider(p.id)}>
                设为当前
              </button>
            </>
          ) : null}
        </div>
      ) : null}
      {!open ? (
        <div className="qn-small qn-muted" style={{ marginTop: 6 }}>
          {p.base_url} · chat: {p.chat_model || '-'} · embed: {p.embed_model || '-'} · ctx: {k(p.max_context_tokens)}
        </div>
      ) : (
        <div style={{ marginTop: 10 }}>
          <Field label="Chat 模型" hint="可手输；通常在下方在售列表中选择（永远最新）">
            <BoundInput
              label="Chat 模型"
              value={p.chat_model ?? ''}
              onText={(t) => void update({ chat_model: t })}
              onBlur={() => void api.applyTypedModel(p.id).then(refreshProviders, () => undefined)}
            />
          </Field>
          <div className="qn-models">
            <div className="qn-row">
              <b>在售模型</b>
              <span className="qn-small qn-muted">从服务商拉取 · 智能排序 · 预设推荐置顶 ★</span>
              <span className="qn-spacer" />
              <button type="button" className="qn-link" disabled={fetching} onClick={() => void refresh()}>
                {fetching ? '拉取中…' : '↻ 刷新'}
              </button>
            </div>
            {models ? (
              <>
                <input
                  className="qn-input"
                  style={{ marginTop: 6, width: '100%' }}
                  placeholder={`搜索 ${listed.length} 个在售模型…`}
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                />
                <div className="qn-model-list" data-testid="model-list">
                  {shown.length === 0 ? <div className="qn-small qn-muted">无匹配模型</div> : null}
                  {shown.map((m) => (
                    <div
                      key={m.id}
                      className={`qn-model-item ${m.id === p.chat_model ? 'qn-model-on' : ''}`}
                      onClick={() => void choose(m.id)}
                    >
                      <span>{m.id}</span>
                      {m.id === recommended ? <span title="预设推荐模型">★</span> : null}
                      <span className="qn-spacer" />
                      {m.context ? <span className="qn-small qn-muted">{k(m.context)}</span> : null}
                    </div>
                  ))}
                </div>
                <div className="qn-small qn-muted">拉取于 {formatTimestamp(models.ts)} · 选择后上下文窗口自动配置</div>
              </>
            ) : fetching ? (
              <div className="qn-small">
                <span className="qn-spinner" /> 正在从服务商拉取在售模型…
              </div>
            ) : (
              <div className="qn-small qn-muted">
                尚未拉取。保存 API Key 后自动拉取，或
                <button type="button" className="qn-link" onClick={() => void refresh()}>
                  立即拉取
                </button>
                。
              </div>
            )}
          </div>
          {fetchMsg ? (
            <div className={`qn-small ${fetchMsg.startsWith('✓') ? 'qn-msg-ok' : 'qn-msg-warn'}`} data-testid="fetch-message">
              {fetchMsg}
            </div>
          ) : null}
          {chatOptions.length ? (
            <details className="qn-details">
              <summary>离线备选：预设推荐列表</summary>
              <div className="qn-chips">
                {chatOptions.map((m) => (
                  <button
                    key={m}
                    type="button"
                    className={`qn-chip ${m === p.chat_model ? 'qn-chip-on' : ''}`}
                    onClick={() => void choose(m)}
                  >
                    {m}
                    {m === recommended && m !== p.chat_model ? ' ★' : ''}
                  </button>
                ))}
              </div>
            </details>
          ) : null}
          <details className="qn-details">
            <summary>
              高级选项：服务地址 · Embedding 模型 · 上下文窗口
              {p.embed_model || embedOptions.length
                ? `（embed: ${p.embed_model || '无，关键词检索'} · ctx: ${k(p.max_context_tokens)}）`
                : ''}
            </summary>
            <Field label="服务地址（Base URL）" hint="预设已自带，仅在自建/中转服务时修改">
              <BoundInput label="服务地址" value={p.base_url ?? ''} onText={(t) => void update({ base_url: t })} />
            </Field>
            <Field
              label="上下文窗口（tokens）"
              hint="默认自动：按模型目录配置、启动时校正、请求超限自动减半适应；手动修改后以你的值为准"
            >
              <BoundInput
                label="上下文窗口"
                value={String(p.max_context_tokens ?? '')}
                onText={(t) =>
                  void api
                    .setContextWindow(p.id, t)
                    .catch(() => undefined)
                    .then(refreshProviders)
                }
              />
            </Field>
            <Field label="Embedding 模型" hint={`前文片段检索不需要 Embedding 模型也能按关键词工作，填写后与向量检索混合，找得更准${embedOptions.length ? '' : '；可自定义'}`}>
              <BoundInput label="Embedding 模型" value={p.embed_model ?? ''} onText={(t) => void update({ embed_model: t })} />
              <div className="qn-chips">
                {embedOptions.map((m) => (
                  <button key={m} type="button" className={`qn-chip ${m === p.embed_model ? 'qn-chip-on' : ''}`} onClick={() => void update({ embed_model: m })}>
                    {m}
                  </button>
                ))}
              </div>
            </Field>
          </details>
          <Field label="API Key" hint={keySaved ? `已保存（${status.keyMasked ?? '已保存'}），重新输入将覆盖` : keyHint(p.base_url)}>
            <div className="qn-row">
              <input
                className="qn-input"
                style={{ flex: 1 }}
                type="password"
                autoComplete="new-password"
                aria-label="API Key"
                placeholder="sk-…"
                value={keyInput}
                onChange={(e) => setKeyInput(e.target.value)}
              />
              <button type="button" className="qn-btn qn-btn-primary" onClick={() => void onSaveKey()}>
                保存 Key
              </button>
              {keySaved ? (
                <button type="button" className="qn-btn qn-danger" onClick={() => void clearKey()}>
                  清除
                </button>
              ) : null}
            </div>
          </Field>
          {keyMsg ? (
            <div className={`qn-small ${okTone(keyMsg)}`} data-testid="key-message">
              {keyMsg}
            </div>
          ) : null}
        </div>
      )}
    </div>
  );
}
