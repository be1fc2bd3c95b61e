// The settings page's 关于 section: the version and the update check.
import { useAppInfo } from '../../../shared/appInfo';
import { formatTimestamp } from '../../../shared/format';
import { useUpdate } from '../store/updateStore';
import { checkForUpdate, installUpdate } from '../update';

export function AboutSection() {
  const version = useAppInfo((s) => s.version);
  const { checking, available, lastCheckedAt } = useUpdate();
  return (
    <section className="qn-section">
      <h2 className="qn-section-title">关于</h2>
      <p className="qn-small">
        灯芯文坊 v{version} · 本地优先 · BYOK 直连
        <br />
        所有创作数据保存在本机 SQLite 数据库中，可随时导出 TXT/Word 备份。
      </p>
      <div className="qn-row">
        <button type="button" className="qn-btn" disabled={checking} onClick={() => void checkForUpdate()}>
          {checking ? '检查中…' : '检查更新'}
        </button>
        <span className="qn-small qn-muted">发现新版本会提示下载并自动安装</span>
      </div>
      <p className="qn-small" data-testid="update-status">
        {available ? (
          <>
            发现新版本 v{available.version}（当前 v{available.currentVersion || version}）·{' '}
            <button type="button" className="qn-link" onClick={() => void installUpdate()}>
              立即更新
            </button>
          </>
        ) : lastCheckedAt ? (
          `已是最新版本 · 上次检查 ${formatTimestamp(lastCheckedAt)}`
        ) : (
          '尚未检查过更新'
        )}
      </p>
    </section>
  );
}
