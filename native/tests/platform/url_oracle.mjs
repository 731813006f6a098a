// Answers, for each line [input, base or null] of the file named by the first argument, with one
// line: the href that the WHATWG URL parser of Node.js gives, "other" for a scheme other than http
// and https, or null when the address does not parse.
import { readFileSync } from "node:fs";

const lines = readFileSync(process.argv[2], "utf8").split("\n").filter((line) => line !== "");
const answers = lines.map((line) => {
  const [input, base] = JSON.parse(line);
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return "null";
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return JSON.stringify("other");
  return JSON.stringify(url.href);
});
process.stdout.write(answers.join("\n") + "\n");
