import '@testing-library/jest-dom/vitest';

// The page is a standards-mode document (it has a doctype); the test document has no compatMode,
// so KaTeX took it for quirks mode when it loaded: it rendered nothing and warned, and a warning
// from its late load in a file's last moments broke the run's teardown.
if (!('compatMode' in document)) {
  Object.defineProperty(Object.getPrototypeOf(document), 'compatMode', {
    configurable: true,
    get: () => 'CSS1Compat',
  });
}
