import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootHandlers, fakeCore } from '../test/fakeCore';
import { boot, resetBoot } from './boot';
import { asList, asObject } from './normalize';
import {
  applyChapterHead,
  getActiveProvider,
  refreshProjectData,
  resetAppStore,
  setActiveStyleId,
  setCurrentProject,
  useApp,
} from './store';

beforeEach(() => {
  resetAppStore();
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
  'list_proposals',
  'list_volumes',
];

function bookHandlers(rows: Record<string, (args: any) => unknown> = {}) {
  return Object.fromEntries(BOOK_LISTS.map((c) => [c, rows[c] ?? (() => [])]));
}

describe('boot', () => {
  it('starts from an empty settings store with defaults, one backup, no book open', async () => {
    const core = fakeCore(bootHandlers());
    await boot();
    const s = useApp.getState();
    expect(s).toMatchObject({
      booted: true,
      bootError: null,
      providers: [],
      activeProviderId: null,
      recentFullChapters: 2,
      deepCheckMode: false,
      currentProjectId: null,
      styleByProject: {},
    });
    expect(core.count('backup_database')).toBe(1);
    // A core without the model client keeps the stored providers.
    expect(core.names()).toContain('model_client_start');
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
    const s = useApp.getState();
    expect(s.providerStatus.prov_a.keySaved).toBe(true);
    expect(s).toMatchObject({ recentFullChapters: 0, deepCheckMode: true, styleByProject: { p1: 's1', p2: null } });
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
  it('loads the records, normalising the JSON-in-text columns', async () => {
    const core = fakeCore(
      bookHandlers({
        list_chapter_heads: () => [{ id: 'c1', seq_no: 1, title: '第一章' }],
        list_characters: () => [
          { id: 'a', aliases: '["林师弟"]', current_state: '{"伤势":"初愈"}' },
          { id: 'b', aliases: 'not json', current_state: '[1]' },
        ],
        list_world_settings: () => [{ id: 'w', tags: ['宗门'], related_ids: 7 }],
        list_summaries: () => [{ id: 's', scope_ref_ids: '["c1"]' }],
      }),
    );
    await setCurrentProject('p1');
    const s = useApp.getState();
    expect(s.chapters).toHaveLength(1);
    expect(s.characters.map((c) => [c.aliases, c.current_state])).toEqual([
      [['林师弟'], { 伤势: '初愈' }],
      [[], {}],
    ]);
    expect(s.world[0]).toMatchObject({ tags: ['宗门'], related_ids: [] });
    expect(s.summaries[0].scope_ref_ids).toEqual(['c1']);
    expect(core.calls.find((c) => c.command === 'list_proposals')?.args).toEqual({ projectId: 'p1', status: 'pending' });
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
    expect(useApp.getState().chapters.map((c) => c.id)).toEqual(['fast-c1']);
  });

  it('restores the style last chosen for each book', async () => {
    const kv: Record<string, string> = {};
    fakeCore({ ...bookHandlers(), kv_set: ({ key, value }) => void (kv[key] = value) });
    await setCurrentProject('p1');
    await setActiveStyleId('s1');
    await setCurrentProject('p2');
    expect(useApp.getState().activeStyleId).toBeNull();
    await setCurrentProject('p1');
    expect(useApp.getState().activeStyleId).toBe('s1');
    expect(JSON.parse(kv.style_by_project)).toEqual({ p1: 's1' });
    await setCurrentProject(null);
    expect(useApp.getState()).toMatchObject({ activeStyleId: null, chapters: [], currentChapterId: null });
  });

  it('puts a saved chapter row into its head alone, without the text', () => {
    const a = { id: 'a', seq_no: 1, title: '甲', word_count: 1 };
    const b = { id: 'b', seq_no: 2, title: '乙', word_count: 2 };
    useApp.setState({ chapters: [a, b] as any });
    applyChapterHead({ id: 'b', seq_no: 2, title: '乙', word_count: 9, content: '他说：“走。” ok', outline: '纲', key_details: '' });
    const [ha, hb] = useApp.getState().chapters;
    expect(ha).toBe(a); // untouched heads keep their objects: their rows are not drawn again
    // The list's "N 字" is countWords of the saved text, as the editor shows it
    // (the stored word_count counts non-blank characters: 9 here).
    expect(hb).toEqual({ id: 'b', seq_no: 2, title: '乙', word_count: 9, words: 6 });
    const before = useApp.getState().chapters;
    applyChapterHead({ id: 'other-book', content: 'x' });
    expect(useApp.getState().chapters).toBe(before);
  });

  it('empties every list when no book is given', async () => {
    useApp.setState({ chapters: [{ id: 'x' } as any], volumes: [{} as any], proposals: [{}] });
    await refreshProjectData(null);
    expect(useApp.getState()).toMatchObject({ chapters: [], volumes: [], proposals: [] });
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
