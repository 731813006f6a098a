// The Blogger family of the bridge: what its reply checks accept and rebuild, and which refusals
// of the back end reach the page as they are.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  BLOGGER_ERROR,
  blogList,
  bloggerReceipt,
  bloggerStatus,
  bloggerUrl,
  createBloggerApi,
} from "../../src/desktop/blogger-bridge.ts";

function refused(check: () => unknown, name: string): void {
  assert.throws(check, (error: unknown) => error instanceof Error && error.message === BLOGGER_ERROR, name);
}

describe("reply checks", () => {
  test("status: two booleans, rebuilt without anything else", () => {
    assert.deepEqual(bloggerStatus({ configured: true, connected: false, token: "x" }), { configured: true, connected: false });
    for (const value of [null, [], "x", { configured: true }, { configured: "true", connected: false }, [true, false]]) {
      refused(() => bloggerStatus(value), JSON.stringify(value));
    }
  });

  test("addresses: https only, without user, password or port, in normalised form", () => {
    assert.equal(bloggerUrl("https://Gunluk.Blogspot.com"), "https://gunluk.blogspot.com/");
    assert.equal(bloggerUrl("https://gunluk.blogspot.com:443/a b"), "https://gunluk.blogspot.com/a%20b");
    assert.equal(bloggerUrl(`https://b.example/${"p".repeat(2_048 - 18)}`).length, 2_048);
    for (const value of [
      "http://gunluk.blogspot.com/",
      "https://gunluk.blogspot.com:8443/",
      "https://user@gunluk.blogspot.com/",
      "https://:pw@gunluk.blogspot.com/",
      `https://b.example/${"p".repeat(2_048 - 17)}`,
      "gunluk.blogspot.com",
      "",
      7,
      null,
    ]) {
      refused(() => bloggerUrl(value), String(value));
    }
  });

  test("blog lists: at most 200 rows, one bad row refuses them all", () => {
    const row = (id: string, name = "Günlük", url = "https://gunluk.blogspot.com/") => ({ id, name, url, extra: 1 });
    assert.deepEqual(blogList([row("1"), row("-2", " Notlar ")]), [
      { id: "1", name: "Günlük", url: "https://gunluk.blogspot.com/" },
      { id: "-2", name: " Notlar ", url: "https://gunluk.blogspot.com/" },
    ]);
    assert.equal(blogList(Array.from({ length: 200 }, (_, i) => row(String(i)))).length, 200);
    assert.equal(blogList([row("1", "😀".repeat(100))]).length, 1);
    const bad: [string, unknown][] = [
      ["201 rows", Array.from({ length: 201 }, (_, i) => row(String(i)))],
      ["a name of 201 units", [row("1"), row("2", "a".repeat(201))]],
      ["a blank name", [row("1", " \t")]],
      ["a numeric id", [{ id: 1, name: "x", url: "https://x.example/" }]],
      ["an id of 25 digits", [row("1".repeat(25))]],
      ["an http address", [row("1", "x", "http://x.example/")]],
      ["not a list", { items: [] }],
      ["a row that is no object", ["1"]],
    ];
    for (const [name, value] of bad) refused(() => blogList(value), name);
  });

  test("receipts: an address only when there is a usable one", () => {
    assert.deepEqual(bloggerReceipt({ postId: "42", status: "DRAFT", url: null }), { postId: "42", status: "DRAFT" });
    assert.deepEqual(bloggerReceipt({ postId: "-42", status: "LIVE", url: "" }), { postId: "-42", status: "LIVE" });
    assert.deepEqual(bloggerReceipt({ postId: "42", status: "LIVE", url: "https://g.blogspot.com/a.html", x: 1 }), {
      postId: "42",
      status: "LIVE",
      url: "https://g.blogspot.com/a.html",
    });
    for (const value of [
      { postId: "42", status: "SCHEDULED" },
      { postId: 42, status: "LIVE" },
      { postId: "42", status: "LIVE", url: "http://g.blogspot.com/" },
      { status: "LIVE" },
      null,
    ]) {
      refused(() => bloggerReceipt(value), JSON.stringify(value));
    }
  });
});

describe("refusals of the back end", () => {
  const failingWith = (error: unknown) =>
    createBloggerApi({
      invoke: async () => {
        throw error;
      },
      disposed: () => false,
      closing: () => false,
    });

  test("the family's sentences pass unchanged, anything else becomes the fixed sentence", async () => {
    const passed = [
      "Blogger’da başka bir işlem sürüyor.",
      "Google bağlantısı iptal edildi veya süresi doldu.",
      "Blogger yazıyı taslakta bıraktı. Blogger yanıtı HTTP 403. Yeniden yayınladığında Penwise aynı taslağı kullanacak.",
      "Taslak Blogger’a kaydedildi. Blogger yazının HTML’ini değiştirdiği için önce taslağın görünümünü kontrol et.",
      "Bu pencerenin yerel belge erişimi yok.",
      "a".repeat(300),
    ];
    for (const sentence of passed) {
      await assert.rejects(failingWith(sentence).status(), (error: unknown) => (error as Error).message === sentence, sentence);
    }
    const replaced = [
      'Komutun "post" bağımsız değişkeni eksik veya türü yanlış.',
      "Hata: ayrıntı",
      "iki\nsatır",
      "a".repeat(301),
      "",
      new Error("Blogger’da başka bir işlem sürüyor."),
      { message: "x" },
    ];
    for (const error of replaced) {
      await assert.rejects(failingWith(error).listBlogs(), (thrown: unknown) => (thrown as Error).message === BLOGGER_ERROR);
    }
  });

  test("a reply that fails its check shows nothing of it", async () => {
    const api = createBloggerApi({
      invoke: async () => [{ id: "1", name: "x".repeat(201), url: "https://x.example/" }],
      disposed: () => false,
      closing: () => false,
    });
    await assert.rejects(api.listBlogs(), (error: unknown) => (error as Error).message === BLOGGER_ERROR);
  });
});

describe("late replies", () => {
  const RECEIPT = { postId: "42", status: "LIVE", url: "https://g.blogspot.com/a.html" };
  const POST = { blogId: "1", documentId: "belge", title: "Başlık", content: "<p>Metin</p>", labels: [] };

  /** A bridge whose one call is held until the test ends it, and the state flags its checks read. */
  function held() {
    const state = { disposed: false, closing: false, commands: [] as string[] };
    let settle!: (outcome: { value?: unknown; error?: unknown }) => void;
    const api = createBloggerApi({
      invoke: (command) => {
        state.commands.push(command);
        return new Promise((resolve, reject) => {
          settle = ({ value, error }) => (error === undefined ? resolve(value) : reject(error));
        });
      },
      disposed: () => state.disposed,
      closing: () => state.closing,
    });
    return { api, state, settle: (outcome: { value?: unknown; error?: unknown }) => settle(outcome) };
  }

  const calls: [string, (api: ReturnType<typeof createBloggerApi>) => Promise<unknown>, unknown][] = [
    ["status", (api) => api.status(), { configured: true, connected: true }],
    ["connect", (api) => api.connect(), { configured: true, connected: true }],
    ["listBlogs", (api) => api.listBlogs(), [{ id: "1", name: "Günlük", url: "https://gunluk.blogspot.com/" }]],
    ["submit", (api) => api.submit(POST, true), RECEIPT],
    ["disconnect", (api) => api.disconnect(), null],
    ["openPost", (api) => api.openPost("1", "42"), null],
  ];

  test("a result or a refusal that lands after the close began, or after disposal, is dropped", async () => {
    for (const [name, call, value] of calls) {
      for (const ending of ["closing", "disposed"] as const) {
        for (const outcome of [{ value }, { error: "Blogger’da başka bir işlem sürüyor." }]) {
          const { api, state, settle } = held();
          const pending = call(api);
          state[ending] = true;
          settle(outcome);
          await assert.rejects(pending, (error: unknown) => (error as Error).message === BLOGGER_ERROR, `${name} ${ending}`);
          assert.equal(state.commands.length, 1, name);
        }
      }
    }
  });

  test("the sign-in's cancel is answered during a close; a reply after an aborted close is taken", async () => {
    const cancelling = held();
    const cancel = cancelling.api.cancelConnect();
    cancelling.state.closing = true;
    cancelling.settle({ value: null });
    await cancel;

    const aborted = held();
    const submit = aborted.api.submit(POST, false);
    aborted.state.closing = true;
    aborted.state.closing = false;
    aborted.settle({ value: RECEIPT });
    assert.deepEqual(await submit, RECEIPT);
  });
});
