// The settings page: model services (provider cards and the add row),
// generation parameters, data and backup, and about with the update check.
import { useEffect, useState, type ReactNode } from 'react';
import type { Row } from '../../../shared/normalize';
import { refreshProviders, setActiveProvider, setRecentFullChapters, useModels } from '../../../shared/models';
import { errorMessage } from '../../../shared/bridge';
import * as api from '../api';
import { showAlert } from '../../../shared/dialogs';
import { formatTimestamp } from '../../../shared/format';
import { Field } from '../../../shared/fields';
import '../../../shared/records.css';
import { ProviderCard } from './ProviderCard';
import { UsageSection } from './UsageSection';

function AddProviderRow({ presets, onAdded }: { presets: Row[]; onAdded: (id: string) => void }) {
  const [label, setLabel] = useState('');
  const selected = presets.find((p) => p.label === label) ?? presets[0];
  const keyUrl = typeof selected?.key_url === 'string' ? selected.key_url : '';
  const add = async () => {
    if (!selected) return;
    if (useModels.getState().providers.some((p) => p.label === selected.label)) {
      void showAlert('该预设已存在，可直接在上方卡片中修改配置');
      return;
    }
    const rec = await api.addProvider(String(selected.label));
    await setActiveProvider(rec.id);
    await refreshProviders();
    setLabel('');
    onAdded(rec.id);
  };
  const openKeyUrl = async () => {
    try {
      await api.openUrl(keyUrl);
    } catch (e) {
      void showAlert(`打开浏览器失败：${errorMessage(e)}\n请手动访问：${keyUrl}`);
    }
  };
  return (
    <div className="qn-provider">
      <div className="qn-row">
        <span>添加服务：</span>
        <select className="qn-select" aria-label="服务预设" value={String(selected?.label ?? '')} onChange={(e) => setLabel(e.target.value)}>
          {presets.map((p) => (
            <option key={String(p.label)} value={String(p.label)}>
              {String(p.label)}
            </option>
          ))}
        </select>
        {keyUrl ? (
          <button type="button" className="qn-link" onClick={() => void openKeyUrl()}>
            ↗ 申请 Key
          </button>
        ) : null}
        <button type="button" className="qn-btn qn-btn-primary" onClick={() => void add()}>
          ＋ 添加
        </button>
      </div>
      {selected ? (
        <div className="qn-small qn-muted" style={{ marginTop: 6 }}>
          {String(selected.key_hint ?? '')}
          {keyUrl ? `（${keyUrl}）` : ''}
        </div>
      ) : null}
    </div>
  );
}

function BackupSection() {
  const [last, setLast] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [msg, setMsg] = useState('');
  useEffect(() => {
    api.lastBackupAt().then(setLast, () => undefined);
  }, []);
  const backup = async () => {
    setBusy(true);
    setMsg('');
    try {
      const path = await api.backupNow();
      const now = String(Date.now());
      await api.noteBackupAt(now);
      setLast(now);
      setMsg(`✓ 已备份到：${path}（自动轮转，仅保留最近 5 份）`);
    } catch (e) {
      setMsg(`✗ 备份失败：${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="qn-section">
      <h2 className="qn-section-title">数据与备份</h2>
      {last ? <p className="qn-small">上次备份：{formatTimestamp(Number(last))}</p> : null}
      <button type="button" className="qn-btn" disabled={busy} onClick={() => void backup()}>
        {busy ? '备份中…' : '立即备份'}
      </button>
      {msg ? (
        <p className={`qn-small ${msg.startsWith('✓') ? 'qn-msg-ok' : 'qn-msg-bad'}`} data-testid="backup-message">
          {msg}
        </p>
      ) : null}
    </section>
  );
}

/** The settings page; `about` is the program's own section (version and update), drawn last. */
export function SettingsPage({ about }: { about?: ReactNode }) {
  const providers = useModels((s) => s.providers);
  const recent = useModels((s) => s.recentFullChapters);
  const [presets, setPresets] = useState<Row[]>([]);
  const [justAdded, setJustAdded] = useState<string | null>(null);
  useEffect(() => {
    api.listPresets().then((v) => setPresets(Array.isArray(v) ? v : []), () => undefined);
    void refreshProviders().catch(() => undefined);
  }, []);
  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <h1 className="qn-page-title">设置</h1>
      </div>
      <section className="qn-section">
        <h2 className="qn-section-title">模型服务（BYOK）</h2>
        <p className="qn-note">
          API Key 加密存储，仅保存在本机；请求由应用直连对应服务商，不经过任何中间服务器。
        </p>
        {providers.length === 0 ? <p className="qn-muted">尚未配置模型服务，点击下方「添加」开始。</p> : null}
        {providers.map((p) => (
          <ProviderCard key={p.id} p={p} preset={presets.find((x) => x.label === p.label)} startOpen={p.id === justAdded} />
        ))}
        <AddProviderRow presets={presets} onAdded={setJustAdded} />
      </section>
      <section className="qn-section qn-params">
        <h2 className="qn-section-title">生成参数</h2>
        <Field label="滑动窗口：最近 N 章以（近似）全文参与生成" hint="更早内容自动走摘要与语义检索">
          <select className="qn-select" aria-label="滑动窗口" value={recent} onChange={(e) => void setRecentFullChapters(Number(e.target.value))}>
            {[0, 1, 2, 3, 4, 5].map((n) => (
              <option key={n} value={n}>
                最近 {n} 章
              </option>
            ))}
          </select>
        </Field>
      </section>
      <UsageSection />
      <BackupSection />
      {about}
    </div>
  );
}
