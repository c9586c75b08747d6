// Lints the pages, their tests and the build configuration: the language's
// and TypeScript's recommended rules and the rules of React hooks (those of
// the React compiler among them). scripts/test runs it.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'test-results'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // Leaving keys out of a record by destructuring names them once.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    // Commands go out through the generated command client alone.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/api/commands.ts', 'src/bridge.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/bridge'],
              importNames: ['invoke'],
              message: 'Send commands through the command client (api/commands.ts).',
            },
          ],
        },
      ],
    },
  },
);
