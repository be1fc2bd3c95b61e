// Choosing a built-in style for a book: the stored style of the preset's
// name is taken, or the preset is stored first.
import { saveStyle, type StylePreset } from '../api';
import { refreshStyles, useStyles } from '../../../shared/styles';

/** Uses the stored style named like the preset, or stores the preset; returns its id. */
export async function adoptPreset(preset: StylePreset): Promise<string> {
  const existing = useStyles.getState().styles.find((s) => s.name === preset.name);
  if (existing) return existing.id;
  const saved = await saveStyle(
    { project_id: '', name: preset.name, style_card: '', excerpts: preset.excerpts, hard_rules: preset.hard_rules, is_custom: true },
    { failure: '保存风格失败' },
  );
  await refreshStyles();
  const id = saved?.id ?? useStyles.getState().styles.find((s) => s.name === preset.name)?.id;
  if (!id) throw new Error('保存风格失败');
  return id;
}

