// Ambient types of the app; the platform flags and bridge globals are declared in $lib/shell.
declare global {
  namespace App {}
}

declare module 'virtual:orvelle-palettes.css';

export {};
