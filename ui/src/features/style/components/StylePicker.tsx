// The dialog "给这本书选一个写作风格", opened for a new book: one card per
// built-in style; choosing one takes the stored style of that name, or
// stores the preset first, and makes it the book's active style.
import { useCallback, useEffect, useState } from 'react';
import { Modal } from '../../../shared/Modal';
import { usePicker } from '../../../shared/stylePicker';
import { setActiveStyleId, useStyles } from '../../../shared/styles';
import { loadPresets, type StylePreset } from '../api';
import { adoptPreset } from '../store/presets';

export function StylePicker() {
  const open = usePicker((s) => s.open);
  const onClose = useCallback(() => usePicker.setState({ open: false }), []);
  const [presets, setPresets] = useState<StylePreset[] | null>(null);
  const styles = useStyles((s) => s.styles);
  useEffect(() => {
    if (!open) return;
    let live = true;
    void loadPresets().then((p) => {
      if (!live) return;
      setPresets(p);
      if (p.length === 0) onClose();
    });
    return () => {
      live = false;
    };
  }, [open, onClose]);
  const choose = async (p: StylePreset) => {
    try {
      await setActiveStyleId(await adoptPreset(p));
      onClose();
    } catch {
      // already shown in the alert dialog
    }
  };
  return (
    <Modal open={open && presets !== null && presets.length > 0} title="给这本书选一个写作风格" width={640} onClose={onClose}>
      <p className="qn-muted">
        选一个内置风格就能直接开始生成；也可以跳过，稍后在「风格工坊」用一句话定制或上传参考文本精细蒸馏。
      </p>
      <div className="qn-style-grid">
        {(presets ?? []).map((p) => (
          <button key={p.name} type="button" className="qn-card qn-style-card" onClick={() => void choose(p)}>
            <div className="qn-card-title">{p.name}</div>
            <div className="qn-muted">{p.description}</div>
            <div className="qn-small">
              范文片段 {p.excerpts.length} 段 · 硬约束 {p.hard_rules.length} 条
              {styles.some((s) => s.name === p.name) ? ' · 已在风格库中' : ''}
            </div>
          </button>
        ))}
      </div>
      <div className="qn-modal-foot qn-inline-foot">
        <button type="button" className="qn-btn" onClick={onClose}>
          暂不选择
        </button>
      </div>
    </Modal>
  );
}
