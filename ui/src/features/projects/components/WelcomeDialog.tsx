// The welcome dialog: shown after boot, on every start, while no model
// service has a saved API key. It explains the three steps to a first
// chapter and offers the settings or the sample book.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import '../../../shared/records.css';
import { errorMessage } from '../../../shared/bridge';
import { showAlert } from '../../../shared/dialogs';
import { Modal } from '../../../shared/Modal';
import { importSampleProject } from '../store/projectActions';
import { useModels } from '../../../shared/models';

const STEPS: [string, string][] = [
  [
    '配置模型服务（必须）',
    '到「设置 → 模型服务」选择服务商预设——阿里百炼（通义千问）、DeepSeek、智谱 GLM、Kimi、Claude、OpenAI 等均已内置，点「申请 Key」直达开通页，粘贴后点「测试连接」确认成功。',
  ],
  [
    '搭建设定库（建议）',
    '新建项目后，先在「世界观设定」和「人物」里录入核心设定——这是 AI 不写出矛盾情节的关键，比提示词更重要。',
  ],
  ['写细纲、生正文', '在工作台为每章写下关键情节与细节，点「生成本章」，审阅后定稿， 系统会自动维护摘要与记忆。'],
];

export function WelcomeDialog() {
  const anyKey = useModels((s) => Object.values(s.providerStatus).some((st) => st?.keySaved === true));
  const [dismissed, setDismissed] = useState(false);
  const [importing, setImporting] = useState(false);
  const navigate = useNavigate();
  // The shell, and so this dialog, is drawn only after a good boot.
  const open = !anyKey && !dismissed;
  const close = () => setDismissed(true);
  const sample = async () => {
    if (importing) return;
    setImporting(true);
    try {
      await importSampleProject();
      close();
      navigate('/workspace');
    } catch (e) {
      void showAlert(`导入示例项目失败：${errorMessage(e)}`);
    } finally {
      setImporting(false);
    }
  };
  return (
    <Modal
      open={open}
      title="欢迎使用灯芯文坊"
      width={600}
      onClose={close}
      footer={
        <>
          <button type="button" className="qn-btn" onClick={close}>
            稍后再说
          </button>
          <button
            type="button"
            className="qn-btn"
            title="导入一本预填好设定、细纲与样章的示例书，立刻体验生成流程"
            disabled={importing}
            onClick={() => void sample()}
          >
            {importing ? '导入中…' : '先看示例项目'}
          </button>
          <button
            type="button"
            className="qn-btn qn-btn-primary"
            onClick={() => {
              close();
              navigate('/settings');
            }}
          >
            前往设置 API Key →
          </button>
        </>
      }
    >
      <p>
        检测到还没有可用的 API Key。开始创作前只需一步：把你自己的大模型 API Key 配置进来（BYOK）。Key
        仅保存在本机（加密存储），请求由应用直连模型服务商， 不经任何中间服务器。
      </p>
      <ol className="qn-welcome-steps">
        {STEPS.map(([title, text]) => (
          <li key={title}>
            <b>{title}</b>
            <div className="qn-small qn-muted">{text}</div>
          </li>
        ))}
      </ol>
    </Modal>
  );
}
