import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const markup = readFileSync(new URL("../index.html", import.meta.url), "utf8");

// Every start tag with its attributes, in document order.
const tags = [...markup.matchAll(/<([a-z][a-z0-9]*)\b([^>]*)>/g)].map(([, name, attributes]) => {
  const values = new Map<string, string>();
  for (const [, key, , value] of attributes!.matchAll(/([a-z-]+)(="([^"]*)")?/g)) values.set(key!, value ?? "");
  return { name: name!, attributes: values };
});
const byId = new Map(tags.filter((tag) => tag.attributes.has("id")).map((tag) => [tag.attributes.get("id")!, tag]));

const IDS = [
  "desktop-product", "window-document", "file-actions", "new-document", "open-document", "save-document",
  "export-format", "article-export-options", "social-export-options", "instagram-image-export-option",
  "blogger-export-option", "print-document", "desktop-sections", "heraldo-tab", "penwise-tab", "format-bar",
  "source-badge", "source-info", "source-status", "toolbar", "undo", "redo", "document-language", "ai-toggle",
  "find-toggle", "workspace", "document-count", "document-list", "help-toggle", "profile-toggle", "profile-label",
  "find-bar", "find-query", "find-count", "find-previous", "find-next", "find-close", "find-case-sensitive",
  "replace-query", "replace-one", "replace-all", "message-bar", "message-text", "message-dismiss",
  "document-compatibility", "page-ruler", "output-view-bar", "output-view-label", "output-view-status",
  "output-view-jump", "output-view-policy", "page-scroll", "document-title", "editor", "document-source-legend",
  "word-count", "character-count", "save-status", "save-status-text", "heraldo", "ai-declaration-context",
  "ai-declaration-button", "ai-declaration-dialog", "ai-declaration-title", "ai-declaration-form",
  "ai-declaration-model", "ai-declaration-cancel", "elsevier-guidance-template", "article-disclosure-dialog",
  "article-disclosure-title", "article-disclosure-form", "article-disclosure-placement",
  "article-disclosure-language", "article-disclosure-tools", "article-disclosure-purpose",
  "article-disclosure-oversight", "article-disclosure-reviewed", "article-disclosure-status",
  "article-disclosure-cancel", "article-disclosure-save",
];

test("every element id of the page exists exactly once, and no other", () => {
  const ids = tags.flatMap((tag) => (tag.attributes.has("id") ? [tag.attributes.get("id")!] : []));
  assert.deepEqual([...ids].sort(), [...IDS].sort());
});

test("the head: language, policy, title, style sheet; the body starts loading and ends with the script", () => {
  assert.match(markup, /^<!doctype html>\n<html lang="tr">/);
  const policy = tags.find((tag) => tag.attributes.get("http-equiv") === "Content-Security-Policy");
  assert.equal(
    policy?.attributes.get("content"),
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; font-src 'self' data:",
  );
  assert.match(markup, /<meta name="viewport" content="width=device-width, initial-scale=1">/);
  assert.match(markup, /<title>Morvane<\/title>/);
  assert.match(markup, /<body class="is-loading">/);
  assert.match(markup, /<script src="\.\/app\.js"><\/script>\n<\/body>\n<\/html>\n$/);
  assert.doesNotMatch(markup, /<script(?![^>]*src=)/);
});

test("what starts hidden, disabled or collapsed", () => {
  for (const id of [
    "desktop-sections", "find-bar", "message-bar", "document-compatibility", "output-view-bar", "output-view-jump",
    "output-view-policy", "heraldo", "ai-declaration-context", "ai-declaration-button", "instagram-image-export-option",
    "blogger-export-option",
  ]) {
    assert.ok(byId.get(id)?.attributes.has("hidden"), `${id} hidden`);
  }
  for (const id of ["document-language", "ai-declaration-button", "replace-one", "replace-all"]) {
    assert.ok(byId.get(id)?.attributes.has("disabled"), `${id} disabled`);
  }
  for (const id of ["ai-toggle", "help-toggle", "source-info"]) assert.equal(byId.get(id)?.attributes.get("aria-expanded"), "false");
  assert.equal(byId.get("heraldo-tab")?.attributes.get("tabindex"), "-1");
  assert.equal(byId.get("penwise-tab")?.attributes.get("aria-selected"), "true");
});

test("the export choice in its order", () => {
  const select = markup.slice(markup.indexOf('<select id="export-format"'), markup.indexOf("</select>", markup.indexOf('<select id="export-format"')));
  const options = [...select.matchAll(/<(option|optgroup)[^>]*?(?:value="([^"]*)"|label="([^"]*)")[^>]*>([^<]*)/g)].map(
    ([, kind, value, label, text]) => (kind === "optgroup" ? `[${label}]` : `${value}=${text}`),
  );
  assert.deepEqual(options, [
    "=Dışa aktar…",
    "docx=Word belgesi (.docx)",
    "pdf=PDF belgesi (.pdf)",
    "txt=Düz metin (.txt)",
    "html=Web sayfası (.html)",
    "html-copy=Biçimli kopyala",
    "[Bilimsel makale]",
    "[Sosyal medya]",
    "instagram-image=Instagram gönderi görseli (.jpg)",
    "blogger=Blogger",
  ]);
});
