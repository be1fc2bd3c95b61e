// The pieces of state of one provider card, each with the commands that
// change it: the model list (kept and fetched), the API key field, and the
// connection test. Each reads the providers again after a change so the
// card's badges follow the core.
import { useCallback, useEffect, useRef, useState } from 'react';
import { refreshProviders } from '../../../shared/models';
import { errorMessage } from '../../../shared/bridge';
import * as api from '../api';

export interface ModelItem {
  id: string;
  context?: number | null;
}

export interface ModelCache {
  items: ModelItem[];
  ts: number;
}

function asCache(v: unknown): ModelCache | null {
  const o = v as ModelCache | null;
  return o && Array.isArray(o.items) && o.items.length ? o : null;
}

/**
 * The provider's model list: the kept one when the card opens, fetched
 * once by itself when a key is saved (and again on "↻ 刷新").
 */
export function useProviderModels(providerId: string, open: boolean, keySaved: boolean) {
  const [models, setModels] = useState<ModelCache | null>(null);
  const [fetching, setFetching] = useState(false);
  const [fetchMsg, setFetchMsg] = useState('');
  const autoFetched = useRef(false);

  const refresh = useCallback(async () => {
    setFetching(true);
    setFetchMsg('');
    try {
      const r = await api.refreshModels(providerId);
      setFetchMsg(r.message ?? '');
      const c = asCache(r.models);
      if (c) setModels(c);
    } catch (e) {
      setFetchMsg(`✗ ${errorMessage(e)}`);
    } finally {
      setFetching(false);
      await refreshProviders().catch(() => undefined);
    }
  }, [providerId]);

  useEffect(() => {
    if (!open) return;
    api
      .cachedModels(providerId)
      .then((v) => {
        const c = asCache(v);
        if (c) setModels(c);
      })
      .catch(() => undefined);
    if (keySaved && !autoFetched.current) {
      autoFetched.current = true;
      void refresh();
    }
  }, [open, keySaved, providerId, refresh]);

  return { models, fetching, fetchMsg, refresh };
}

/** The write-only key field: the typed key goes to the core, only its masked form comes back. */
export function useProviderKey(providerId: string) {
  const [keyInput, setKeyInput] = useState('');
  const [keyMsg, setKeyMsg] = useState('');

  const saveKey = async (): Promise<boolean> => {
    setKeyMsg('');
    const key = keyInput.trim();
    if (!key) {
      setKeyMsg('✗ 保存失败：输入框为空');
      return false;
    }
    try {
      const r = await api.saveKey(providerId, key);
      setKeyInput('');
      setKeyMsg(`✓ Key 已保存并验证（${r.masked}）`);
      await refreshProviders();
      return true;
    } catch (e) {
      setKeyMsg(`✗ 保存失败：${errorMessage(e)}`);
      await refreshProviders().catch(() => undefined);
      return false;
    }
  };

  const clearKey = async () => {
    await api.deleteKey(providerId);
    setKeyMsg('');
    await refreshProviders();
  };

  return { keyInput, setKeyInput, keyMsg, saveKey, clearKey };
}

export interface TestResult {
  ok: boolean;
  message: string;
}

/**
 * "测试连接": a key typed but not saved is saved first; `onNoKey` runs when
 * the core has no key for the provider (the card opens to take one).
 */
export function useConnectionTest(providerId: string, saveTyped: () => Promise<boolean> | null, onNoKey: () => void) {
  const [testing, setTesting] = useState(false);
  const [test, setTest] = useState<TestResult | null>(null);

  const runTest = async () => {
    setTesting(true);
    setTest(null);
    try {
      const saving = saveTyped();
      if (saving && !(await saving)) {
        setTest({ ok: false, message: '✗ 连接失败（Key 未保存）：Key 保存失败' });
        return;
      }
      const r = await api.testConnection(providerId);
      if (!r.ok && /本地没有已保存的 Key/.test(r.message)) onNoKey();
      setTest({ ok: r.ok, message: r.message });
    } catch (e) {
      setTest({ ok: false, message: `✗ ${errorMessage(e)}` });
    } finally {
      setTesting(false);
    }
  };

  return { testing, test, runTest };
}
