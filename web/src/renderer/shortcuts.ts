// How a keyboard shortcut is written in tooltips: the Mac's symbols there, "Ctrl+" elsewhere.

export function shortcutLabel(shortcut: string, platform: string = navigator.platform): string {
  if (!/mac/i.test(platform)) return `Ctrl+${shortcut}`;
  return shortcut.startsWith("Shift+") ? `⇧⌘${shortcut.slice("Shift+".length)}` : `⌘${shortcut}`;
}
