// The project home page ("我的作品"): the shelf of books, creating a book
// (then the style picker, mounted by the shell), importing the sample book, deleting a book;
// the way to the import of a whole manuscript ("导入书稿"). It is drawn as
// soon as the page starts, its shelf saying "正在初始化本地数据库…" until
// the boot has read the books.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorMessage } from '../../../shared/bridge';
import { showAlert, showConfirm } from '../../../shared/dialogs';
import { formatTimestamp } from '../../../shared/format';
import { isPlainEnter } from '../../../shared/keys';
import { NewProjectDialog } from './NewProjectDialog';
import { createProject, deleteProject, importSampleProject } from '../store/projectActions';
import { openProject, refreshProjects, useBook } from '../../../shared/book';
import { openStylePicker } from '../../../shared/stylePicker';
import type { Project } from '../../../shared/records';

const SAMPLE_TIP = '导入一本预填好设定、细纲与样章的示例书，立刻体验生成流程';

function ProjectCard({ p, onOpen, onDelete }: { p: Project; onOpen: () => void; onDelete: () => void }) {
  return (
    <div
      className="qn-card qn-project-card"
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (isPlainEnter(e)) onOpen();
      }}
    >
      <div className="qn-card-title">{p.title}</div>
      <div className="qn-small">
        创建于 {formatTimestamp(p.created_at)} · 更新于 {formatTimestamp(p.updated_at)}
      </div>
      <button
        type="button"
        className="qn-link qn-danger qn-card-delete"
        onClick={(e) => {
          e.stopPropagation();
          onDelete();
        }}
      >
        删除
      </button>
    </div>
  );
}

export function HomePage({ booting = false }: { booting?: boolean }) {
  // The first frame showing the home page, and the first showing its shelf
  // of books, as performance marks: the start-up benchmark reads them.
  useEffect(() => {
    if (!booting && performance.getEntriesByName('qn-shelf-painted').length === 0) {
      requestAnimationFrame(() => performance.mark('qn-shelf-painted'));
    }
  }, [booting]);
  useEffect(() => {
    if (performance.getEntriesByName('qn-home-painted').length > 0) {
      // Back on the bookshelf after writing: the cards' 更新于 is read
      // afresh (the boot read the list for the first visit).
      void refreshProjects().catch(() => undefined);
      return;
    }
    requestAnimationFrame(() => performance.mark('qn-home-painted'));
  }, []);
  const projects = useBook((s) => s.projects);
  const navigate = useNavigate();
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);

  const onCreate = async (name: string): Promise<boolean> => {
    try {
      const p = await createProject(name);
      if (!p) return false;
      setCreating(false);
      navigate('/workspace');
      openStylePicker();
      return true;
    } catch {
      return false; // shown in the alert dialog by the bridge
    }
  };

  const onImport = async () => {
    if (importing) return;
    setImporting(true);
    try {
      await importSampleProject();
      navigate('/workspace');
    } catch (e) {
      void showAlert(`导入示例项目失败：${errorMessage(e)}`);
    } finally {
      setImporting(false);
    }
  };

  const onDelete = async (p: Project) => {
    if (!(await showConfirm(`确定删除项目《${p.title}》？其全部章节数据将被清除，此操作不可恢复。`))) return;
    const wasCurrent = useBook.getState().currentProjectId === p.id;
    try {
      await deleteProject(p.id);
      if (wasCurrent) navigate('/');
    } catch {
      // shown in the alert dialog by the bridge
    }
  };

  const open = (p: Project) => {
    openProject(p.id);
    navigate('/workspace');
  };

  return (
    <div className="qn-page qn-home">
      <div className="qn-page-head">
        <div>
          <h1 className="qn-page-title">我的作品</h1>
          <div className="qn-muted">所有数据仅保存在本机，可随时导出备份</div>
        </div>
        <div className="qn-row">
          <button type="button" className="qn-btn" disabled={booting} onClick={() => navigate('/import')}>
            导入书稿
          </button>
          <button type="button" className="qn-btn qn-btn-primary" disabled={booting} onClick={() => setCreating(true)}>
            新建项目
          </button>
        </div>
      </div>
      {booting ? (
        <div className="qn-boot qn-shelf-booting">正在初始化本地数据库…</div>
      ) : projects.length === 0 ? (
        <div className="qn-shelf-empty">
          <div className="qn-empty-text">书架还空着</div>
          <p className="qn-muted">创建第一本书，先录下世界观与人物，再让 AI 在严格设定之下替你落笔。</p>
          <div className="qn-row qn-row-center">
            <button type="button" className="qn-btn qn-btn-primary" onClick={() => setCreating(true)}>
              新建项目
            </button>
            <button type="button" className="qn-btn" title={SAMPLE_TIP} disabled={importing} onClick={() => void onImport()}>
              {importing ? '导入中…' : '导入示例项目'}
            </button>
          </div>
        </div>
      ) : (
        <div className="qn-project-grid">
          {projects.map((p) => (
            <ProjectCard key={p.id} p={p} onOpen={() => open(p)} onDelete={() => void onDelete(p)} />
          ))}
        </div>
      )}
      <NewProjectDialog open={creating} onClose={() => setCreating(false)} onCreate={onCreate} />
    </div>
  );
}
