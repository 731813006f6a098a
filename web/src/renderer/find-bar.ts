// The find bar: literal matches in the active document, stepped through in the editor, and
// replaced one at a time or all at once as one undo step. The current match is marked in the text
// for as long as the bar is shown: the selection goes with the focus back to the query field.
import type Quill from "quill";
import { Delta } from "quill";

import type { DocumentOperation } from "../model/document-codec.ts";
import { element as $ } from "./dom.ts";
import { clearMark, FIND_MATCH_MARK, markText } from "./editor/range-marks.ts";
import { findLiteralMatches, planLiteralReplace, type FindMatch } from "./find-replace.ts";
import { groupedNumber, type StatusLine } from "./status.ts";

const ALREADY_REPLACED = "Eşleşen metin zaten bu şekilde; değişiklik yapılmadı.";
const NO_RESULTS = "Sonuç yok";

export interface FindBarOptions {
  editor: Quill;
  /** The editor's undo history, cut around a replacement so that it is one step. */
  history: { cutoff(): void };
  /** The active document's plain text. */
  text: () => string;
  ready: () => boolean;
  /** Whether the document shown may be changed now. */
  editable: () => boolean;
  status: Pick<StatusLine, "showMessage" | "showError">;
  /** Called after a replacement changed the document. */
  replaced: () => void;
}

export class FindBar {
  matches: FindMatch[] = [];
  current = -1;
  private readonly listening = new AbortController();

  constructor(private readonly options: FindBarOptions) {
    const signal = this.listening.signal;
    const query = $<HTMLInputElement>("find-query");
    const replacement = $<HTMLInputElement>("replace-query");
    const on = (id: string, type: string, listener: () => void) => $(id).addEventListener(type, listener, { signal });
    on("find-toggle", "click", () => ($("find-bar").hidden ? this.show() : this.hide()));
    on("find-close", "click", () => this.hide());
    on("find-previous", "click", () => this.step(-1));
    on("find-next", "click", () => this.step(1));
    on("replace-one", "click", () => this.replace(false));
    on("replace-all", "click", () => this.replace(true));
    on("find-query", "input", () => this.refresh());
    on("find-case-sensitive", "change", () => this.refresh());
    query.addEventListener(
      "keydown",
      (event) => {
        if (event.key === "Enter") this.step(event.shiftKey ? -1 : 1);
        else if (event.key === "Escape") this.hide();
        else return;
        event.preventDefault();
      },
      { signal },
    );
    replacement.addEventListener(
      "keydown",
      (event) => {
        if (event.key === "Enter") this.replace(event.metaKey || event.ctrlKey);
        else if (event.key === "Escape") this.hide();
        else return;
        event.preventDefault();
      },
      { signal },
    );
  }

  show(): void {
    $("find-bar").hidden = false;
    const query = $<HTMLInputElement>("find-query");
    query.focus();
    query.select();
    this.refresh(false);
  }

  hide(): void {
    $("find-bar").hidden = true;
    clearMark(FIND_MATCH_MARK);
    this.options.editor.focus();
  }

  /** Finds the matches anew, after the query or the document changed. */
  refresh(selectFirst = true): void {
    if (!this.options.ready() || $("find-bar").hidden) return;
    try {
      this.matches = findLiteralMatches(this.options.text(), $<HTMLInputElement>("find-query").value, {
        caseSensitive: $<HTMLInputElement>("find-case-sensitive").checked,
      });
    } catch (error) {
      this.matches = [];
      this.options.status.showError(error);
    }
    this.current = this.matches.length > 0 ? 0 : -1;
    this.updateCount();
    if (selectFirst) this.selectMatch();
  }

  step(direction: 1 | -1): void {
    const total = this.matches.length;
    if (total === 0) return;
    this.current = (this.current + direction + total) % total;
    this.updateCount();
    this.selectMatch();
  }

  private selectMatch(): void {
    const match = this.matches[this.current];
    if (match === undefined) return;
    const focused = document.activeElement;
    const inFindBar = focused instanceof HTMLElement && $("find-bar").contains(focused);
    this.options.editor.setSelection(match.index, match.length, "silent");
    this.options.editor.scrollSelectionIntoView();
    if (inFindBar) focused.focus({ preventScroll: true });
  }

  /** The count, the buttons and the mark in the text follow the current match. */
  private updateCount(): void {
    const total = this.matches.length;
    const query = $<HTMLInputElement>("find-query").value;
    $("find-count").textContent = query === "" ? "" : total > 0 ? `${groupedNumber(this.current + 1)} / ${groupedNumber(total)}` : NO_RESULTS;
    $<HTMLButtonElement>("find-previous").disabled = total === 0;
    $<HTMLButtonElement>("find-next").disabled = total === 0;
    const replaceLocked = total === 0 || !this.options.editable();
    $<HTMLButtonElement>("replace-one").disabled = replaceLocked;
    $<HTMLButtonElement>("replace-all").disabled = replaceLocked;
    const match = this.matches[this.current];
    if (match === undefined) clearMark(FIND_MATCH_MARK);
    else markText(this.options.editor, FIND_MATCH_MARK, match.index, match.length);
  }

  replace(all: boolean): void {
    const { editor, history, status } = this.options;
    if (!this.options.editable() || this.matches.length === 0) return;
    const single = this.current >= 0 ? this.current : 0;
    try {
      const plan = planLiteralReplace(
        editor.getContents().ops as DocumentOperation[],
        $<HTMLInputElement>("find-query").value,
        $<HTMLInputElement>("replace-query").value,
        all
          ? { caseSensitive: $<HTMLInputElement>("find-case-sensitive").checked }
          : { caseSensitive: $<HTMLInputElement>("find-case-sensitive").checked, matchIndex: single },
      );
      if (plan === null) {
        if (!all && this.matches.length > 0) {
          this.current = (single + 1) % this.matches.length;
          this.updateCount();
          this.selectMatch();
        }
        status.showMessage(ALREADY_REPLACED);
        return;
      }
      history.cutoff();
      editor.updateContents(new Delta(plan.changeOps), "user");
      history.cutoff();
      editor.setSelection(plan.caretIndex, 0, "silent");
      editor.focus();
      const next = this.matches.findIndex((match) => match.index >= plan.caretIndex);
      this.current = this.matches.length === 0 ? -1 : next >= 0 ? next : 0;
      this.updateCount();
      if (!all) this.selectMatch();
      this.options.replaced();
      status.showMessage(`${groupedNumber(plan.replacedCount)} eşleşme değiştirildi. Geri al ile tek adımda geri getirebilirsin.`);
    } catch (error) {
      status.showError(error);
    }
  }

  dispose(): void {
    this.listening.abort();
    clearMark(FIND_MATCH_MARK);
  }
}
