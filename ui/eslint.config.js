// Lint of the page: the recommended JavaScript and TypeScript rules and the
// React hooks rules (hooks called only at the top of components and hooks,
// effect and callback dependencies complete), over the sources, tests,
// browser tests and benchmarks. The plugin's further rules that check code
// for the React Compiler are not on: the page is not built with it.
//
// The page's shape is checked here too: a feature imports only shared/ and
// itself (the app composes the features), shared/ imports no feature and
// not the app, and an API module only calls the bridge and shapes answers
// (it imports no store and makes none).
import fs from 'node:fs';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const features = fs.readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((e) => e.isDirectory())
  .map((e) => e.name);

// One block per feature and folder depth: from a file `depth` folders below
// the feature's root, `depth + 1` steps up reach features/ (only this
// feature may follow) and `depth + 2` steps up reach src/ (only shared/).
const featureBoundaries = features.flatMap((name) =>
  [0, 1, 2, 3, 4].map((depth) => {
    const up = (n) => `(\\.\\./){${n}}`;
    return {
      files: [`src/features/${name}/${'*/'.repeat(depth)}*.{ts,tsx}`],
      rules: {
        'no-restricted-imports': ['error', {
          patterns: [
            {
              regex: `^${up(depth + 1)}(?!${name}/)[^./]`,
              message: `A feature imports only shared/ and itself: what two features use goes to shared/, and the app composes them.`,
            },
            {
              regex: `^${up(depth + 2)}(?!shared/|test/)`,
              message: 'A feature imports only shared/ and itself (not the app; tests may use test/).',
            },
          ],
        }],
      },
    };
  }),
);

// The shared stores, by module name, beside every folder named store.
const storeImport = '/(^|\\/)(store|book|models|styles|sensitiveWords|searchUi|stylePicker|chapterConflicts|saver|tasks|\\w+Store)(\\/|$)|^zustand$/';

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    rules: {
      // A leading underscore names a value taken apart only to be left out.
      '@typescript-eslint/no-unused-vars': ['error', { varsIgnorePattern: '^_', ignoreRestSiblings: true }],
    },
  },
  {
    // Test doubles answer whatever JSON a test sends them.
    files: ['src/**/*.test.{ts,tsx}', 'src/test/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  ...featureBoundaries,
  {
    files: ['src/shared/**/*.{ts,tsx}'],
    ignores: ['src/shared/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [{ regex: '(^|/)(features|app)/', message: 'shared/ imports no feature and not the app.' }],
      }],
    },
  },
  {
    files: ['src/**/api.ts', 'src/**/api/*.ts'],
    rules: {
      'no-restricted-syntax': ['error', {
        selector: `ImportDeclaration[source.value=${storeImport}]`,
        message: 'An API module only calls the bridge and shapes answers: the stores call it, not the other way round.',
      }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}', 'bench/**/*.ts'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['e2e/**/*.mjs', 'bench/**/*.mjs', 'scripts/**/*.mjs', '*.config.{js,ts}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
