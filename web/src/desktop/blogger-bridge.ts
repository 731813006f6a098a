// The Blogger calls of the desktop bridge: every reply is checked field by field and rebuilt, and
// a refusal reaches the page only as the back end's own sentence when it looks like one of them,
// otherwise as the family's fixed sentence. While a close is under way only the sign-in's cancel
// is sent.
import type { BlogSummary, BloggerApi, BloggerPost, BloggerReceipt, BloggerStatus } from "../renderer/desktop-api.ts";

export const BLOGGER_ERROR = "Blogger işlemi tamamlanamadı.";

const MAX_BLOGS = 200;
const MAX_NAME = 200;
const MAX_URL = 2_048;
const ID = /^-?[0-9]{1,24}$/;
// The back end's sentences: letters, digits, spaces and a few marks, never a colon or a line break.
const SENTENCE = /^[\p{L}\p{N} ’'.,–—?-]{1,300}$/u;

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function refuse(): never {
  throw new Error(BLOGGER_ERROR);
}

export function bloggerStatus(value: unknown): BloggerStatus {
  if (!isRecord(value)) refuse();
  const { configured, connected } = value;
  if (typeof configured !== "boolean" || typeof connected !== "boolean") refuse();
  return { configured, connected };
}

/** An https address without user name, password or port, in its normalised form. */
export function bloggerUrl(value: unknown): string {
  if (typeof value !== "string" || value.length > MAX_URL) refuse();
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    refuse();
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.port !== "") refuse();
  return url.href;
}

export function blogList(value: unknown): BlogSummary[] {
  if (!Array.isArray(value) || value.length > MAX_BLOGS) refuse();
  return value.map((row: unknown) => {
    if (!isRecord(row)) refuse();
    const { id, name, url } = row;
    if (typeof id !== "string" || !ID.test(id)) refuse();
    if (typeof name !== "string" || name.trim() === "" || name.length > MAX_NAME) refuse();
    return { id, name, url: bloggerUrl(url) };
  });
}

export function bloggerReceipt(value: unknown): BloggerReceipt {
  if (!isRecord(value)) refuse();
  const { postId, status, url } = value;
  if (typeof postId !== "string" || !ID.test(postId)) refuse();
  if (status !== "DRAFT" && status !== "LIVE") refuse();
  if (url === undefined || url === null || url === "") return { postId, status };
  return { postId, status, url: bloggerUrl(url) };
}

export interface BloggerCalls {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  disposed(): boolean;
  closing(): boolean;
}

/** The frozen `blogger` group of the page's desktop API. */
export function createBloggerApi(calls: BloggerCalls): BloggerApi {
  // The sign-in's cancel is the one call a close lets through, before and after its reply.
  const refused = (command: string) => calls.disposed() || (calls.closing() && command !== "blogger_cancel_connect");

  async function bloggerCall(command: string, args?: Record<string, unknown>): Promise<unknown> {
    if (refused(command)) refuse();
    let value: unknown;
    try {
      value = await calls.invoke(command, args);
    } catch (error) {
      if (refused(command)) refuse();
      if (typeof error === "string" && SENTENCE.test(error)) throw new Error(error);
      refuse();
    }
    // A reply that lands once the close began or the bridge was disposed is dropped.
    if (refused(command)) refuse();
    return value;
  }

  return Object.freeze({
    status: async () => bloggerStatus(await bloggerCall("blogger_status")),
    connect: async () => bloggerStatus(await bloggerCall("blogger_connect")),
    cancelConnect: async () => {
      await bloggerCall("blogger_cancel_connect");
    },
    disconnect: async () => {
      await bloggerCall("blogger_disconnect");
    },
    listBlogs: async () => blogList(await bloggerCall("blogger_list_blogs")),
    submit: async (post: BloggerPost, publish: boolean) =>
      bloggerReceipt(await bloggerCall("blogger_submit", { post, publish })),
    openPost: async (blogId: string, postId: string) => {
      await bloggerCall("blogger_open_post", { blogId, postId });
    },
  });
}
