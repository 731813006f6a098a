// Entry module of the page: the editor application is mounted here once it exists.
const root = document.getElementById("app");
if (root) {
  root.dataset["ready"] = "true";
}
