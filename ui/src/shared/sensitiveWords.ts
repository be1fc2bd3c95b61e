// The author's sensitive words, read at boot: the sensitive-word page edits
// them and the chapter editor marks them in the text.
import { create } from 'zustand';
import * as api from './api';
import { asRows, type Row } from './normalize';

export const useSensitiveWords = create<{ sensitiveWords: Row[] }>(() => ({ sensitiveWords: [] }));

export async function refreshSensitiveWords(): Promise<void> {
  useSensitiveWords.setState({ sensitiveWords: asRows(await api.listSensitiveWords()) });
}
