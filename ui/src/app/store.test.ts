import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootHandlers, fakeCore } from '../test/fakeCore';
import { boot, resetBoot } from './boot';
import { asList, asObject } from '../shared/normalize';
import { applyChapterHead, refreshProjectData, resetBookStore, setCurrentProject, useBook } from '../shared/book';
import { getActiveProvider, resetModelsStore, useModels } from '../shared/models';
import { resetStylesStore, setActiveStyleId, useStyles } from '../shared/styles';
import { useBible } from '../features/bible/store/bibleStore';
import { useSummaries } from '../features/outline/store/summaries';
import { useQueue } from '../features/workbench/store/proposalStore';
import { resetAppStore, useApp } from './store';
import { useAppInfo } from '../shared/appInfo';

beforeEach(() => {
  resetAppStore();
  resetBookStore();
  resetModelsStore();
  resetStylesStore();
  resetBoot();
});
afterEach(() => vi.unstubAllGlobals());

const BOOK_LISTS = [
  'list_chapter_heads',
  'list_characters',
  'list_relationships',
  'list_world_settings',
  'list_foreshadowings',
  'list_summaries',
  'list_volumes',
];

function bookHandlers(rows: Record<string, (args: any) => unknown> = {}) {
  return {
    ...Object.fromEntries(BOOK_LISTS.map((c) => [c, rows[c] ?? (() => [])])),
    proposal_queue: rows.proposal_queue ?? (() => ({ pending: [], undoable: [] })),
  };
}

describe('boot', () => {
  it('starts from an empty settings store with defaults, one backup, no book open', async () => {
    const core = fakeCore(bootHandlers());
    await boot();
    expect(useApp.getState()).toMatchObject({ booted: true, bootError: null });
    expect(useModels.getState()).toMatchObject({ providers: [], activeProviderId: null, recentFullChapters: 2, deepCheckMode: false });
    expect(useBook.getState().currentProjectId).toBeNull();
    expect(useStyles.getState().styleByProject).toEqual({});
    expect(core.count('backup_database')).toBe(1);
    // A core without the model client keeps the stored providers.
    expect(core.names()).toContain('model_client_start');
  });

  it('reads everything in one request, the session claimed before any read', async () => {
    const core = fakeCore(bootHandlers({}, { claim_session: () => null, app_info: () => ({ version: '9.9.9', nativeWindow: false }) }));
    await boot();
    const names = core.names();
    expect(names.filter((n) => n === 'invoke_batch')).toHaveLength(1);
    expect(names.slice(0, 3)).toEqual(['invoke_batch', 'claim_session', 'app_info']);
    // Nothing but the batch went to the core (no session to reopen here).
    expect(core.calls.length).toBe(1 + core.calls[0].args.calls.length);
    expect(useAppInfo.getState().version).toBe('9.9.9');
  });

  it('reads the stored settings and the providers as the core fixed them', async () => {
    const providers = [{ id: 'prov_a', label: 'A' }, { id: 'prov_b', label: 'B' }];
    fakeCore(
      bootHandlers({
        providers: '[]',
        active_provider_id: 'prov_b',
        recent_full_chapters: '0',
        deep_check_mode: 'true',
        style_by_project: '{"p1":"s1","p2":null}',
      }, {
        model_client_start: () => ({ providers, activeProviderId: 'prov_b', status: { prov_a: { keySaved: true } } }),
      }),
    );
    await boot();
    const s = useModels.getState();
    expect(s.providerStatus.prov_a.keySaved).toBe(true);
    expect(s).toMatchObject({ recentFullChapters: 0, deepCheckMode: true });
    expect(useStyles.getState().styleByProject).toEqual({ p1: 's1', p2: null });
    expect(getActiveProvider()?.id).toBe('prov_b');
    expect(getActiveProvider({ ...s, activeProviderId: 'gone' })?.id).toBe('prov_a');
  });

  it('ignores a failing backup', async () => {
    fakeCore(
      bootHandlers({}, {
        backup_database: () => {
          throw '备份失败: disk full';
        },
      }),
    );
    await boot();
    expect(useApp.getState()).toMatchObject({ booted: true, bootError: null });
  });

  it.each([
    ['a malformed style_by_project', bootHandlers({ style_by_project: '{oops' })],
    ['a failing listing', bootHandlers({}, { list_projects: () => { throw 'no such table: projects'; } })],
    ['a failing provider fix-up', bootHandlers({}, { model_client_start: () => { throw '数据库忙'; } })],
  ])('ends with bootError on %s', async (_name, handlers) => {
    fakeCore(handlers);
    await boot();
    const s = useApp.getState();
    expect(s.booted).toBe(true);
    expect(s.bootError).toBeTruthy();
  });
});

describe('opening a book', () => {
  it('loads the records of the book and of the features, normalising the JSON-in-text columns', async () => {
    const core = fakeCore(
      bookHandlers({
        list_chapter_heads: () => [{ id: 'c1', seq_no: 1, title: '第一章' }],
        list_characters: () => [
          { id: 'a', aliases: '["林师弟"]', current_state: '{"伤势":"初愈"}' },
          { id: 'b', aliases: 'not json', current_state: '[1]' },
        ],
        list_world_settings: () => [{ id: 'w', tags: ['宗门'], related_ids: 7 }],
        list_summaries: () => [{ id: 's', scope_ref_ids: '["c1"]' }],
        proposal_queue: () => ({ pending: [{ id: 'q1' }], undoable: [] }),
      }),
    );
    await setCurrentProject('p1');
    const s = useBook.getState();
    expect(s.chapters).toHaveLength(1);
    expect(useBible.getState().characters.map((c) => [c.aliases, c.current_state])).toEqual([
      [['林师弟'], { 伤势: '初愈' }],
      [[], {}],
    ]);
    expect(s.world[0]).toMatchObject({ tags: ['宗门'], related_ids: [] });
    expect(useSummaries.getState().summaries[0].scope_ref_ids).toEqual(['c1']);
    // The pending proposals are held once, in the queue.
    expect(useQueue.getState().pending.map((p) => p.id)).toEqual(['q1']);
    expect(core.names()).not.toContain('list_proposals');
    // Chapter heads only: no chapter text is loaded with the book.
    expect(core.names()).not.toContain('list_chapters');
  });

  it('never shows a slow load of one book under another', async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    fakeCore(
      bookHandlers({
        list_chapter_heads: async ({ projectId }) => {
          if (projectId === 'slow') await slow;
          return [{ id: `${projectId}-c1` }];
        },
      }),
    );
    const first = setCurrentProject('slow');
    await setCurrentProject('fast');
    release();
    await first;
    expect(useBook.getState().chapters.map((c) => c.id)).toEqual(['fast-c1']);
  });

  it('restores the style last chosen for each book', async () => {
    const kv: Record<string, string> = {};
    fakeCore({ ...bookHandlers(), kv_set: ({ key, value }) => void (kv[key] = value) });
    await setCurrentProject('p1');
    await setActiveStyleId('s1');
    await setCurrentProject('p2');
    expect(useStyles.getState().activeStyleId).toBeNull();
    await setCurrentProject('p1');
    expect(useStyles.getState().activeStyleId).toBe('s1');
    expect(JSON.parse(kv.style_by_project)).toEqual({ p1: 's1' });
    await setCurrentProject(null);
    expect(useStyles.getState().activeStyleId).toBeNull();
    expect(useBook.getState()).toMatchObject({ chapters: [], currentChapterId: null });
  });

  it('puts a saved chapter row into its head alone, without the text', () => {
    const a = { id: 'a', seq_no: 1, title: '甲', word_count: 1 };
    const b = { id: 'b', seq_no: 2, title: '乙', word_count: 2 };
    useBook.setState({ chapters: [a, b] as any });
    applyChapterHead({ id: 'b', seq_no: 2, title: '乙', word_count: 9, content: '他说：“走。” ok', outline: '纲', key_details: '' });
    const [ha, hb] = useBook.getState().chapters;
    expect(ha).toBe(a); // untouched heads keep their objects: their rows are not drawn again
    // The list's "N 字" is countWords of the saved text, as the editor shows it
    // (the stored word_count counts non-blank characters: 9 here).
    expect(hb).toEqual({ id: 'b', seq_no: 2, title: '乙', word_count: 9, words: 6 });
    const before = useBook.getState().chapters;
    applyChapterHead({ id: 'other-book', content: 'x' });
    expect(useBook.getState().chapters).toBe(before);
  });

  it('empties every list, the features\' too, when no book is given', async () => {
    useBook.setState({ chapters: [{ id: 'x' } as any], volumes: [{} as any] });
    useBible.setState({ characters: [{ id: 'c' } as any] });
    useQueue.setState({ pending: [{ id: 'q' } as any] });
    await refreshProjectData(null);
    expect(useBook.getState()).toMatchObject({ chapters: [], volumes: [] });
    expect(useBible.getState().characters).toEqual([]);
    expect(useQueue.getState().pending).toEqual([]);
  });
});

describe('normalisation', () => {
  it.each([
    [['a'], ['a']],
    ['["a"]', ['a']],
    ['{"a":1}', []],
    [null, []],
    [3, []],
  ])('asList(%j)', (input, out) => expect(asList(input)).toEqual(out));

  it.each([
    [{ a: 1 }, { a: 1 }],
    ['{"a":1}', { a: 1 }],
    ['[1]', {}],
    [[1], {}],
    ['', {}],
  ])('asObject(%j)', (input, out) => expect(asObject(input)).toEqual(out));
});
