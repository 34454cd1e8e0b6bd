// Runs `npm run build` unless dist/index.html is newer than every input of the build.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const output = join(root, "dist", "index.html");
const inputs = ["src", "index.html", "vite.config.ts", "tsconfig.json", "package.json", "package-lock.json"];

function newestModification(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newestModification(join(path, name))));
}

const inputTime = Math.max(...inputs.map((name) => join(root, name)).filter(existsSync).map(newestModification));
if (existsSync(output) && statSync(output).mtimeMs >= inputTime) {
  console.log("dist/ is up to date");
} else {
  const result = spawnSync("npm", ["run", "build"], { cwd: root, stdio: "inherit" });
  process.exit(result.status ?? 1);
}
