// The right column: the active service, the style selector, notices, the
// rewrite card, the generation job, and the tabs 版本历史 / 提案 / 导出.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { getActiveProvider, useModels } from '../../../../shared/models';
import { useQueue } from '../../store/proposalStore';
import { setActiveStyleId, useStyles } from '../../../../shared/styles';
import { ExportTab } from './ExportTab';
import { GenerationCard } from './GenerationCard';
import { ProposalQueue } from './ProposalQueue';
import { RewriteCard } from './RewriteCard';
import { VersionHistory } from './VersionHistory';

type Tab = 'versions' | 'proposals' | 'export';

export function GenerationPanel({ chapterId, width, fold }: { chapterId: string | null; width?: number; fold?: () => void }) {
  const provider = useModels((s) => getActiveProvider(s));
  const anyKey = useModels((s) => s.providers.some((p) => s.providerStatus[p.id]?.keySaved));
  const styles = useStyles((s) => s.styles);
  const activeStyleId = useStyles((s) => s.activeStyleId);
  const pending = useQueue((s) => s.pending.length);
  const [tab, setTab] = useState<Tab>('versions');
  const navigate = useNavigate();

  return (
    <aside className="qn-panel" aria-label="AI 生成" style={width ? { width } : undefined}>
      <div className="qn-row">
        <strong>AI 生成</strong>
        {provider ? (
          <span className="qn-badge qn-tone-blue" title={`当前服务商：${provider.label}`}>
            {provider.label}
          </span>
        ) : (
          <span className="qn-badge qn-tone-red">未配置模型服务</span>
        )}
        <span className="qn-spacer" />
        {fold ? (
          <button type="button" className="qn-icon-btn" aria-label="收起 AI 面板" title="收起 AI 面板" onClick={fold}>
            ›
          </button>
        ) : null}
      </div>
      <select
        className="qn-select"
        title="选择作用于生成与局部改写的写作风格（全局，所有章节生效）"
        value={activeStyleId ?? ''}
        onChange={(e) => void setActiveStyleId(e.target.value || null).catch(() => undefined)}
      >
        <option value="">不使用风格</option>
        {styles.length === 0 ? (
          <option disabled>（暂无风格，可到风格工坊创建）</option>
        ) : (
          styles.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))
        )}
      </select>
      {!provider ? <p className="qn-small qn-muted">尚未配置模型服务，暂不能生成；已有内容仍可查看与导出。</p> : null}
      {provider && !anyKey ? (
        <p className="qn-small qn-notice">
          还没有保存任何 API Key，生成功能暂不可用（写作与导出不受影响）。
          <button type="button" className="qn-link" onClick={() => navigate('/settings')}>
            去配置 →
          </button>
        </p>
      ) : null}
      <p className="qn-small qn-muted">
        流程：上下文组装 → 正文生成 → 一致性检查 → 审阅。生成依据当前细纲、人物设定与前文记忆。 在左侧正文选中文字后，顶部会出现「重写/扩写/润色」快捷按钮。
      </p>
      <RewriteCard />
      <GenerationCard chapterId={chapterId} />
      <div className="qn-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'versions'} className={tab === 'versions' ? 'on' : ''} onClick={() => setTab('versions')}>
          版本历史
        </button>
        <button type="button" role="tab" aria-selected={tab === 'proposals'} className={tab === 'proposals' ? 'on' : ''} onClick={() => setTab('proposals')}>
          提案{pending > 0 ? <span className="qn-tab-badge">{pending}</span> : null}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'export'} className={tab === 'export' ? 'on' : ''} onClick={() => setTab('export')}>
          导出
        </button>
      </div>
      <div className="qn-tab-body">
        {tab === 'versions' ? <VersionHistory chapterId={chapterId} /> : null}
        {tab === 'proposals' ? <ProposalQueue /> : null}
        {tab === 'export' ? <ExportTab /> : null}
      </div>
    </aside>
  );
}
