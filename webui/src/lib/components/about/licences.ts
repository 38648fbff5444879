// What the application carries of other people's work, with the licence each is under.

export interface BundledWork {
  name: string;
  licence: string;
}

/** The fonts the interface ships (their licence texts sit beside them under fonts/). */
export const BUNDLED_FONTS: readonly BundledWork[] = [
  { name: 'JetBrains Mono', licence: 'OFL-1.1' },
  { name: 'Literata', licence: 'OFL-1.1' },
  { name: 'Lora', licence: 'OFL-1.1' },
  { name: 'Merriweather', licence: 'OFL-1.1' },
  { name: 'Open Sans', licence: 'OFL-1.1' },
  { name: 'Ubuntu', licence: 'UFL-1.0' },
  { name: 'Ubuntu Mono', licence: 'UFL-1.0' },
];

/** The libraries built into the interface and the core. */
export const BUNDLED_LIBRARIES: readonly BundledWork[] = [
  { name: 'CodeMirror', licence: 'MIT' },
  { name: 'DOMPurify', licence: 'MPL-2.0 OR Apache-2.0' },
  { name: 'highlight.js', licence: 'BSD-3-Clause' },
  { name: 'intl-messageformat', licence: 'BSD-3-Clause' },
  { name: 'JSON for Modern C++', licence: 'MIT' },
  { name: 'KaTeX', licence: 'MIT' },
  { name: 'Lezer', licence: 'MIT' },
  { name: 'Lucide', licence: 'ISC' },
  { name: 'lowlight', licence: 'MIT' },
  { name: 'markdown-it', licence: 'MIT' },
  { name: 'Mermaid', licence: 'MIT' },
  { name: 'Svelte', licence: 'MIT' },
  { name: 'Tiptap', licence: 'MIT' },
];

/** The listed library that an npm package belongs to. */
export function libraryOfPackage(pkg: string): string | undefined {
  if (pkg === 'codemirror' || pkg.startsWith('@codemirror/')) return 'CodeMirror';
  if (pkg.startsWith('@lezer/')) return 'Lezer';
  if (pkg.startsWith('@tiptap/')) return 'Tiptap';
  if (pkg.startsWith('@lucide/')) return 'Lucide';
  const plain: Record<string, string> = {
    dompurify: 'DOMPurify',
    'highlight.js': 'highlight.js',
    'intl-messageformat': 'intl-messageformat',
    katex: 'KaTeX',
    lowlight: 'lowlight',
    'markdown-it': 'markdown-it',
    mermaid: 'Mermaid',
    svelte: 'Svelte',
  };
  return plain[pkg];
}

/** The listed font that a font package carries (`@fontsource/open-sans` is Open Sans). */
export function fontOfPackage(pkg: string): string | undefined {
  if (!pkg.startsWith('@fontsource/')) return undefined;
  const slug = pkg.slice('@fontsource/'.length);
  return BUNDLED_FONTS.find((f) => f.name.toLowerCase().replace(/ /g, '-') === slug)?.name;
}

/** The product's site, linked from the About tab. */
export const SITE_URL = 'https://orvelle.app';
export const SITE_CAPTION = 'orvelle.app';
