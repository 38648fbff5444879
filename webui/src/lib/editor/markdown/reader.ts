// The readers of the note dialect. The main reader turns a note body into the HTML the rich
// editor's parse rules read; the plain reader (no program rules) serves the outline.
import MarkdownItParser from 'markdown-it';
import type { Env, MarkdownIt, Token } from 'markdown-it';
import { noteBlockRules } from './blockRules';
import { noteCoreRules } from './coreRules';
import { extraInlineSyntax } from './extraInline';
import { noteInlineRules, type WikiTitle } from './inlineRules';

/** What a render may be given besides the text. */
export interface ReaderEnv extends Env {
  wikiLinkTitles?: WikiTitle[];
}

function configure(md: MarkdownIt): MarkdownIt {
  md.disable('code');
  extraInlineSyntax(md);
  return md;
}

function baseReader(): MarkdownIt {
  return configure(
    new MarkdownItParser('default', {
      html: true,
      linkify: false,
      breaks: false,
      langPrefix: 'language-',
    }),
  );
}

/** Creates the main reader with the program's rules and rendering choices. */
export function createNoteReader(): MarkdownIt {
  const md = baseReader();
  noteBlockRules(md);
  noteInlineRules(md);
  noteCoreRules(md);
  const escape = md.utils.escapeHtml;
  const rules = md.renderer.rules;
  rules.softbreak = (tokens, idx) => (tokens[idx]!.meta?.orvelleCalloutTitle ? '\n' : ' ');
  rules.hardbreak = () => '<br>';
  rules.fence = (tokens, idx) => {
    const token = tokens[idx]!;
    const info = token.info.trim();
    let content = token.content;
    if (content.endsWith('\n')) content = content.slice(0, -1);
    if (info === 'orvelle-secret' && token.meta?.orvelleSecretClosed) {
      return `<div data-secret-block="${escape(encodeURIComponent(content))}"></div>\n`;
    }
    const language = info.split(/\s+/)[0];
    const cls = language ? ` class="language-${escape(md.utils.unescapeAll(language))}"` : '';
    return `<pre><code${cls}>${escape(content)}</code></pre>\n`;
  };
  rules.orvelle_math_block = (tokens, idx) =>
    `<div data-math-block="${encodeURIComponent(tokens[idx]!.content)}" class="math-block"></div>\n`;
  rules.orvelle_math_inline = (tokens, idx) =>
    `<span data-math-inline="${encodeURIComponent(tokens[idx]!.content)}" class="math-inline"></span>`;
  rules.orvelle_empty = () => '<p></p>\n';
  rules.orvelle_img_grid_open = (tokens, idx) => {
    const meta = tokens[idx]!.meta as { cols: number; layout: string };
    return `<div data-img-grid="" data-cols="${meta.cols}" data-layout="${meta.layout}" class="img-grid">`;
  };
  rules.orvelle_img_grid_close = () => '</div>\n';
  rules.orvelle_wiki = (tokens, idx) => {
    const token = tokens[idx]!;
    const meta = token.meta as { target: string; path: string };
    return `<span data-wiki-link="" data-path="${escape(meta.path)}" data-title="${escape(meta.target)}" class="wiki-link">${escape(token.content)}</span>`;
  };
  // The alt text is the label as written when it holds code: the standard plain-text form
  // drops the backticks, and the writer puts the alt back unescaped.
  const image = rules.image!;
  rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx]!;
    if (!token.children?.some((child) => child.type === 'code_inline')) {
      return image(tokens, idx, options, env, self);
    }
    token.attrSet('alt', token.content);
    return `<img${self.renderAttrs(token)}>`;
  };
  rules.paragraph_open = (tokens, idx, options, _env, self) => {
    const gap = tokens[idx]!.meta?.orvelleImageGap ? '<p></p>\n' : '';
    return gap + self.renderToken(tokens, idx, options);
  };
  return md;
}

/** Creates the reader the outline uses: the standard syntax and the three extra ones. */
export function createPlainReader(): MarkdownIt {
  return baseReader();
}

/** Reduces a heading's Markdown to its plain text, as the outline shows it. */
export function headingPlainText(md: MarkdownIt, source: string, env: Env = {}): string {
  const tokens = md.parseInline(source, env)[0]?.children ?? [];
  let text = '';
  const walk = (list: Token[]) => {
    for (const token of list) {
      if (token.type === 'text' || token.type === 'code_inline') text += token.content;
      else if (token.type === 'softbreak' || token.type === 'hardbreak') text += ' ';
      else if (token.type === 'html_inline' && /^<br\s*\/?>$/i.test(token.content)) text += ' ';
      else if (token.type === 'image' && token.children) walk(token.children);
    }
  };
  walk(tokens);
  return text;
}
