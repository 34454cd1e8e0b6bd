// The Korvanta web application, as the demo host serves it: one page that routes on the client, reads the
// platform from /api/state, follows /api/events, and reports itself to Korvanta Desktop when it runs there.
import { ICONS } from "./icons.js";

const desktop = window.korvantaDesktop ?? null;
const SIGN_IN_ROUTES = ["/login", "/register"];
const CRITICAL_PRIORITY = 3;
// The desktop keeps the newest eight; sending more would only be cut there.
const REPORTED_NOTIFICATIONS = 8;

const NAV = [
  { route: "/dashboard", label: "Overview", icon: "layout-dashboard" },
  { route: "/dashboard/marketplace", label: "Marketplace", icon: "store" },
  { route: "/dashboard/instances", label: "Instances", icon: "server" },
  { route: "/dashboard/notifications", label: "Notifications", icon: "bell" },
  { route: "/dashboard/telemetry", label: "Telemetry", icon: "activity" },
  { route: "/dashboard/billing", label: "Billing", icon: "credit-card" },
  { route: "/dashboard/admin", label: "Admin", icon: "shield" },
];

const app = {
  data: null, // the last answer of /api/state
  signedIn: null, // null until the platform has answered once
  streamOpen: false,
  simulatedOffline: false,
  desktopVersion: null,
  desktopState: null, // the desktop's state as this page last received it
  desktopSyncFailed: false,
  marketplaceCategory: "All",
  notificationFilter: "all",
  busy: new Set(),
  browserNoticeDismissed: sessionStorage.getItem("korvanta.browserNotice") === "dismissed",
};

// ---------------------------------------------------------------------------------------------- helpers

const escapeHtml = (value) =>
  String(value ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function icon(name, size = 18) {
  const attributes = (a) => Object.entries(a).map(([k, v]) => `${k}="${escapeHtml(v)}"`).join(" ");
  const parts = (ICONS[name] ?? []).map(([tag, a]) => `<${tag} ${attributes(a)}/>`).join("");
  return `<svg class="icon" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${parts}</svg>`;
}

const money = new Intl.NumberFormat("en-IE", { style: "currency", currency: "EUR" });
const number = new Intl.NumberFormat("en-IE");

function ago(seconds) {
  const elapsed = Math.max(0, Math.floor(Date.now() / 1000) - seconds);
  if (elapsed < 45) return "just now";
  if (elapsed < 3600) return `${Math.round(elapsed / 60)} min ago`;
  if (elapsed < 86400) return `${Math.round(elapsed / 3600)} h ago`;
  return `${Math.round(elapsed / 86400)} d ago`;
}

function uptime(startedAt) {
  const elapsed = Math.max(0, Math.floor(Date.now() / 1000) - startedAt);
  const days = Math.floor(elapsed / 86400);
  const hours = Math.floor((elapsed % 86400) / 3600);
  if (days > 0) return `${days} d ${hours} h`;
  const minutes = Math.floor((elapsed % 3600) / 60);
  return hours > 0 ? `${hours} h ${minutes} min` : `${minutes} min`;
}

const currentRoute = () => location.pathname + location.search;
const isSignInRoute = () => SIGN_IN_ROUTES.includes(location.pathname);
const isOnline = () => !app.simulatedOffline && app.streamOpen && navigator.onLine;
const isCritical = (n) => n.priority >= CRITICAL_PRIORITY;
const notifications = () => app.data?.notifications ?? [];
const unread = () => notifications().filter((n) => !n.read);
const instances = () => app.data?.instances ?? [];

// A deterministic series, so charts look alive but the same on every load.
function series(seed, count, base, swing) {
  let state = seed;
  const values = [];
  for (let i = 0; i < count; i += 1) {
    state = (state * 1103515245 + 12345) % 2147483648;
    const noise = (state / 2147483648 - 0.5) * swing * 0.6;
    values.push(Math.max(0, base + Math.sin((i + seed) / 4.5) * swing + noise));
  }
  return values;
}

function toast(message, tone = "info") {
  const element = document.createElement("div");
  element.className = `toast toast-${tone}`;
  element.innerHTML = `${icon(tone === "warn" ? "triangle-alert" : "info")}<span>${escapeHtml(message)}</span>`;
  document.getElementById("toasts").append(element);
  setTimeout(() => element.remove(), 4500);
}

// ---------------------------------------------------------------------------------------------- desktop

// What the desktop mirrors into its tray and native alerts. Keys left out leave the desktop's value as is.
function desktopPayload() {
  const payload = { isOnline: isOnline(), lastRemoteRoute: currentRoute() };
  if (app.signedIn === false) {
    // Signed out: nothing of the account may stay in the tray or the alerts.
    Object.assign(payload, { authRequired: true, unreadCount: 0, criticalAlertCount: 0, recentNotifications: [] });
  } else if (app.signedIn && app.data) {
    const open = unread();
    Object.assign(payload, {
      authRequired: isSignInRoute(),
      unreadCount: open.length,
      criticalAlertCount: open.filter(isCritical).length,
      recentNotifications: notifications().slice(0, REPORTED_NOTIFICATIONS),
    });
  }
  return payload;
}

// The platform keeps the state of the desktop client it last heard from (the Admin page shows it).
function receivedDesktopState(state) {
  app.desktopState = state;
  render();
  if (isOnline()) {
    fetch("/api/desktop", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(state) }).catch(() => {});
  }
}

async function reportToDesktop() {
  if (!desktop) return;
  try {
    receivedDesktopState(await desktop.invoke("desktop_sync_remote_state", { payload: desktopPayload() }));
    if (app.desktopSyncFailed) {
      app.desktopSyncFailed = false;
      render();
    }
  } catch (error) {
    console.error("desktop_sync_remote_state failed:", error);
    if (!app.desktopSyncFailed) toast(`Korvanta Desktop did not take the update: ${error}`, "warn");
    app.desktopSyncFailed = true;
    render();
  }
}

// ---------------------------------------------------------------------------------------------- platform

let stream = null;

function connect() {
  if (stream || app.simulatedOffline) return;
  stream = new EventSource("/api/events");
  stream.addEventListener("changed", () => refresh());
  stream.onopen = () => setStreamOpen(true);
  stream.onerror = () => setStreamOpen(false); // EventSource retries by itself
}

function disconnect() {
  stream?.close();
  stream = null;
}

function setStreamOpen(open) {
  if (app.streamOpen === open) return;
  app.streamOpen = open;
  connectivityChanged();
}

async function refresh() {
  if (app.simulatedOffline) return;
  let response;
  try {
    response = await fetch("/api/state", { cache: "no-store" });
  } catch {
    return; // the event stream reports the lost connection
  }
  if (response.status === 401) {
    app.signedIn = false;
    app.data = null;
    if (!isSignInRoute()) {
      const next = location.pathname.startsWith("/dashboard") ? `?next=${encodeURIComponent(currentRoute())}` : "";
      history.replaceState(null, "", `/login${next}`);
    }
  } else if (response.ok) {
    app.signedIn = true;
    app.data = await response.json();
    if (isSignInRoute() || location.pathname === "/") history.replaceState(null, "", "/dashboard");
  } else {
    return;
  }
  render();
  reportToDesktop();
}

async function post(path, body) {
  if (!isOnline()) {
    toast("You are offline. Try again when the connection is back.", "warn");
    return null;
  }
  const response = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body ?? {}),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    toast(answer.error ?? `The platform answered ${response.status}.`, "warn");
    return null;
  }
  return answer;
}

function navigate(route, { replace = false } = {}) {
  if (route !== currentRoute()) history[replace ? "replaceState" : "pushState"](null, "", route);
  window.scrollTo(0, 0);
  render();
  reportToDesktop();
}

// ---------------------------------------------------------------------------------------------- actions

const actions = {
  async "raise-normal"() {
    const raised = await post("/api/notifications", { severity: "normal" });
    if (raised) toast(`Raised “${raised.title}”.`);
  },
  async "raise-critical"() {
    const raised = await post("/api/notifications", { severity: "critical" });
    if (raised) toast(`Raised critical “${raised.title}”.`);
  },
  async "mark-all-read"() {
    if (await post("/api/notifications/read")) toast("All notifications marked as read.");
  },
  "toggle-offline"() {
    app.simulatedOffline = !app.simulatedOffline;
    if (app.simulatedOffline) {
      disconnect();
      app.streamOpen = false;
      render();
      reportToDesktop();
    } else {
      connect();
    }
  },
  async "sign-out"() {
    if (!(await post("/api/session/end"))) return;
    app.signedIn = false;
    app.data = null;
    navigate("/login");
  },
  async "sign-in"() {
    if (!(await post("/api/session"))) return;
    const next = new URLSearchParams(location.search).get("next");
    history.replaceState(null, "", next?.startsWith("/dashboard") ? next : "/dashboard");
    await refresh();
  },
  async "open-notification"(element) {
    const { id, url } = element.dataset;
    if (isOnline()) await post(`/api/notifications/${encodeURIComponent(id)}/read`);
    navigate(url || "/dashboard");
  },
  async launch(element) {
    const instance = await post("/api/instances", { product: element.dataset.product });
    if (!instance) return;
    toast(`${instance.name} is being provisioned in ${instance.region}.`);
    navigate(`/dashboard/instances/${instance.id}`);
  },
  async "instance-action"(element) {
    const { id, actionName: action } = element.dataset;
    const instance = await post(`/api/instances/${encodeURIComponent(id)}/${action}`);
    if (instance) toast(`${instance.name}: ${{ start: "started", stop: "stopped", restart: "restarted" }[action]}.`);
  },
  "marketplace-category"(element) {
    app.marketplaceCategory = element.dataset.category;
    render();
  },
  "notification-filter"(element) {
    app.notificationFilter = element.dataset.filter;
    render();
  },
  "dismiss-browser-notice"() {
    app.browserNoticeDismissed = true;
    sessionStorage.setItem("korvanta.browserNotice", "dismissed");
    render();
  },
  async "desktop-settings"() {
    try {
      await desktop.invoke("desktop_show_control_center", { route: "/desktop/settings" });
    } catch (error) {
      toast(`Korvanta Desktop: ${error}`, "warn");
    }
  },
  "add-funds"() {
    toast("Payments are simulated on this demo host: nothing was charged.");
  },
};

document.addEventListener("click", async (event) => {
  const link = event.target.closest("a[data-link]");
  if (link && !event.ctrlKey && !event.metaKey && !event.shiftKey && event.button === 0) {
    event.preventDefault();
    navigate(link.getAttribute("href"));
    return;
  }
  const control = event.target.closest("[data-action]");
  if (!control || control.disabled) return;
  event.preventDefault();
  const name = control.dataset.action;
  if (app.busy.has(name)) return;
  app.busy.add(name);
  try {
    await actions[name]?.(control);
  } catch (error) {
    console.error(name, error);
    toast(`Something went wrong: ${error.message ?? error}`, "warn");
  } finally {
    app.busy.delete(name);
  }
});

window.addEventListener("popstate", () => {
  render();
  reportToDesktop();
});
function connectivityChanged() {
  render();
  reportToDesktop();
}
window.addEventListener("online", connectivityChanged);
window.addEventListener("offline", connectivityChanged);

// ---------------------------------------------------------------------------------------------- frame

function pill(text, tone = "neutral", withDot = false) {
  return `<span class="pill pill-${tone}">${withDot ? '<span class="status-dot"></span>' : ""}${escapeHtml(text)}</span>`;
}

function statusPill(status) {
  const tone = { running: "good", stopped: "neutral", provisioning: "accent" }[status] ?? "warn";
  return pill(status[0].toUpperCase() + status.slice(1), tone, true);
}

function desktopPill() {
  if (!desktop) return `<span class="pill pill-neutral" title="Korvanta Desktop was not detected">${icon("globe", 14)}Browser</span>`;
  if (app.desktopSyncFailed) return `<span class="pill pill-warn">${icon("monitor", 14)}Desktop sync failed</span>`;
  const version = app.desktopVersion ? ` ${escapeHtml(app.desktopVersion)}` : "";
  return `<button class="pill pill-accent pill-button" data-action="desktop-settings" title="Open the desktop settings" aria-label="Korvanta Desktop settings">${icon("monitor-check", 14)}Korvanta Desktop${version}</button>`;
}

function connectivityPill() {
  return isOnline()
    ? `<span class="pill pill-good">${icon("wifi", 14)}Online</span>`
    : `<span class="pill pill-warn">${icon("wifi-off", 14)}Offline</span>`;
}

function sidebar() {
  const route = location.pathname;
  const open = unread();
  const critical = open.filter(isCritical).length;
  const items = NAV.map((item) => {
    const active = item.route === "/dashboard" ? route === "/dashboard" : route.startsWith(item.route);
    const badge =
      item.route === "/dashboard/notifications" && open.length > 0
        ? `<span class="nav-badge${critical ? " nav-badge-critical" : ""}">${open.length}</span>`
        : "";
    return `<a class="nav-item" href="${item.route}" data-link ${active ? 'aria-current="page"' : ""}>${icon(item.icon)}<span>${item.label}</span>${badge}</a>`;
  }).join("");
  const user = app.data.user;
  const initials = user.name.split(" ").map((part) => part[0]).join("");
  return `
    <aside class="sidebar">
      <div class="brand">
        <div class="brand-mark">K</div>
        <div><div class="brand-title">Korvanta</div><div class="eyebrow">${escapeHtml(user.team)}</div></div>
      </div>
      <nav class="nav-list" aria-label="Main">${items}</nav>
      <div class="sidebar-footer">
        <section class="demo-card" aria-label="Demo controls">
          <div class="eyebrow">Demo controls</div>
          <div class="demo-actions">
            <button class="secondary-button" data-action="raise-normal">${icon("bell", 14)}Raise notification</button>
            <button class="secondary-button" data-action="raise-critical">${icon("triangle-alert", 14)}Raise critical alert</button>
            <button class="secondary-button" data-action="mark-all-read">${icon("check-check", 14)}Mark all read</button>
            <button class="secondary-button" data-action="toggle-offline">${app.simulatedOffline ? `${icon("wifi", 14)}Go online` : `${icon("wifi-off", 14)}Go offline`}</button>
          </div>
        </section>
        <div class="user-card">
          <div class="avatar">${escapeHtml(initials)}</div>
          <div class="user-copy"><strong>${escapeHtml(user.name)}</strong><span class="muted">${escapeHtml(user.email)}</span></div>
          <button class="icon-button" data-action="sign-out" title="Sign out" aria-label="Sign out">${icon("log-out", 16)}</button>
        </div>
      </div>
    </aside>`;
}

function topbar(title, { crumbs = [], actionsHtml = "" } = {}) {
  const trail = crumbs.length
    ? `<div class="breadcrumb eyebrow">${crumbs.map(([label, href]) => (href ? `<a href="${href}" data-link>${escapeHtml(label)}</a>` : escapeHtml(label))).join(icon("chevron-right", 12))}</div>`
    : `<div class="eyebrow">${escapeHtml(app.data.user.team)} · Production</div>`;
  const count = unread().length;
  return `
    <header class="topbar">
      <div class="topbar-copy">${trail}<h1 class="topbar-title">${escapeHtml(title)}</h1></div>
      <div class="topbar-actions">
        ${actionsHtml}
        ${connectivityPill()}
        ${desktopPill()}
        <a class="icon-button" href="/dashboard/notifications" data-link title="Notifications" aria-label="${count} unread notifications">${icon("bell", 16)}${count ? `<span class="dot">${count}</span>` : ""}</a>
      </div>
    </header>`;
}

function banners() {
  let html = "";
  if (!isOnline()) {
    html += `<div class="banner banner-warn" role="status">${icon("wifi-off")}<span class="grow">You are offline. Korvanta shows the data it last received and reconnects when the network is back.</span>${app.simulatedOffline ? '<button class="secondary-button button-small" data-action="toggle-offline">Go online</button>' : ""}</div>`;
  }
  if (!desktop && !app.browserNoticeDismissed) {
    html += `<div class="banner banner-info" role="note">${icon("info")}<span class="grow">Running in a browser: Korvanta Desktop was not detected, so tray counts, native alerts and <span class="mono">korvanta://</span> links are off. Everything else works.</span><button class="secondary-button button-small" data-action="dismiss-browser-notice">Dismiss</button></div>`;
  }
  return html;
}

// ---------------------------------------------------------------------------------------------- pages

function notificationRow(n) {
  const classes = ["notification-row", n.read ? "" : "notification-row-unread", isCritical(n) ? "notification-row-critical" : ""];
  const glyph = isCritical(n) ? "triangle-alert" : { billing: "receipt", team: "users", security: "lock", backup: "database" }[n.type] ?? "bell-ring";
  const tone = isCritical(n) ? pill("Critical", "danger") : pill(n.type[0].toUpperCase() + n.type.slice(1));
  return `
    <button class="${classes.join(" ")}" data-action="open-notification" data-id="${escapeHtml(n.id)}" data-url="${escapeHtml(n.actionUrl)}">
      <span class="notification-icon">${icon(glyph)}</span>
      <span class="notification-copy"><strong>${escapeHtml(n.title)}</strong><span class="muted">${escapeHtml(n.body)}</span></span>
      <span class="notification-meta">${tone}<span class="muted">${ago(n.createdAt)}</span></span>
      ${n.read ? "" : '<span class="unread-dot" aria-label="Unread"></span>'}
    </button>`;
}

function metric(label, value, line, danger = false) {
  return `<article class="metric-card"><span class="metric-label">${escapeHtml(label)}</span><strong class="metric-value${danger ? " metric-value-danger" : ""}">${escapeHtml(value)}</strong><span class="metric-line">${escapeHtml(line)}</span></article>`;
}

// An area chart whose SVG stretches to the panel; its labels are text of the page, so they keep their size.
function areaChart(values, { height = 180, color = "#00d4ff", unit = "", id }) {
  const width = 600;
  const top = 8;
  const max = Math.max(...values) * 1.15;
  const x = (i) => (i / (values.length - 1)) * width;
  const y = (v) => height - (v / max) * (height - top);
  const line = values.map((v, i) => `${i ? "L" : "M"}${x(i).toFixed(1)},${y(v).toFixed(1)}`).join("");
  const fractions = [0.25, 0.5, 0.75];
  const grid = fractions
    .map((f) => `<line class="chart-grid" x1="0" x2="${width}" y1="${top + (height - top) * f}" y2="${top + (height - top) * f}" vector-effect="non-scaling-stroke"/>`)
    .join("");
  const scale = fractions
    .map((f) => `<span class="chart-scale" style="top:${top + (height - top) * f - 2}px">${number.format(Math.round(max * (1 - f)))}${unit}</span>`)
    .join("");
  const times = ["60 min", "45 min", "30 min", "15 min", "now"].map((label) => `<span>${label}</span>`).join("");
  return `
    <div class="chart">
      <svg viewBox="0 0 ${width} ${height}" height="${height}" preserveAspectRatio="none" role="img" aria-label="Last hour">
        <defs><linearGradient id="${id}" x1="0" x2="0" y1="0" y2="1"><stop offset="0%" stop-color="${color}" stop-opacity="0.35"/><stop offset="100%" stop-color="${color}" stop-opacity="0"/></linearGradient></defs>
        ${grid}
        <path d="${line}L${width},${height}L0,${height}Z" fill="url(#${id})"/>
        <path d="${line}" fill="none" stroke="${color}" stroke-width="2" vector-effect="non-scaling-stroke"/>
      </svg>
      ${scale}
      <div class="chart-times">${times}</div>
    </div>`;
}

function spend() {
  const hours = new Date().getDate() * 24;
  return instances().reduce((sum, i) => sum + (i.status === "stopped" ? 0.2 : 1) * i.pricePerHour * hours, 0);
}

function overviewPage() {
  const all = instances();
  const running = all.filter((i) => i.status === "running").length;
  const open = unread();
  const critical = open.filter(isCritical).length;
  const regions = new Set(all.map((i) => i.region)).size;
  const firstName = app.data.user.name.split(" ")[0];
  const hour = new Date().getHours();
  const greeting = hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening";
  const recent = notifications().slice(0, 4).map(notificationRow).join("");
  const fleet = all.slice(0, 5).map((i) => `
    <a class="list-row" href="/dashboard/instances/${i.id}" data-link>
      <span class="list-row-copy"><strong>${escapeHtml(i.name)}</strong><span class="muted">${escapeHtml(i.product)} · ${escapeHtml(i.region)}</span></span>
      ${statusPill(i.status)}
    </a>`).join("");
  return `
    ${topbar("Overview")}
    ${banners()}
    <div class="page-grid">
      <section class="hero-card">
        <div class="hero-copy">
          <span class="eyebrow">Production workspace</span>
          <h2 class="hero-title">${greeting}, ${escapeHtml(firstName)}</h2>
          <p class="hero-text">${all.length} instances across ${regions} regions. ${open.length} unread notification${open.length === 1 ? "" : "s"}${critical ? `, ${critical} critical` : ""}.</p>
        </div>
        <div class="hero-actions">
          <a class="primary-button" href="/dashboard/marketplace" data-link>${icon("rocket")}Launch Instance</a>
          <a class="secondary-button" href="/dashboard/telemetry" data-link>${icon("activity")}View Telemetry</a>
        </div>
      </section>
      <section class="metrics-grid">
        ${metric("Running", String(running), `${all.length - running} not running · ${all.length} total`)}
        ${metric("Unread", String(open.length), `Critical alerts: ${critical}`, critical > 0)}
        ${metric("Month to date", money.format(spend()), "Budget EUR 5,000.00")}
        ${metric("Uptime · 30 d", "99.982%", "SLO 99.95%")}
      </section>
      <div class="two-columns">
        <section class="panel-card">
          <div class="panel-header"><div><h3 class="section-title">Recent Activity</h3><p class="section-copy">The newest events from your workspace.</p></div>
            <div class="panel-aside"><a class="secondary-button button-small" href="/dashboard/notifications" data-link>View all${icon("arrow-right", 14)}</a></div></div>
          <div class="row-list">${recent || '<div class="empty-state">No activity yet.</div>'}</div>
        </section>
        <section class="panel-card">
          <div class="panel-header"><div><h3 class="section-title">Fleet</h3><p class="section-copy">Instances by most recent launch.</p></div>
            <div class="panel-aside"><a class="secondary-button button-small" href="/dashboard/instances" data-link>All instances${icon("arrow-right", 14)}</a></div></div>
          <div class="row-list">${fleet}</div>
        </section>
      </div>
    </div>`;
}

function marketplacePage() {
  const categories = ["All", ...new Set(app.data.catalog.map((p) => p.category))];
  const chips = categories.map((c) => `<button class="chip${c === app.marketplaceCategory ? " chip-active" : ""}" data-action="marketplace-category" data-category="${c}">${c}</button>`).join("");
  const cards = app.data.catalog
    .filter((p) => app.marketplaceCategory === "All" || p.category === app.marketplaceCategory)
    .map((p) => `
      <article class="product-card">
        <div class="product-head"><span class="product-icon">${icon(p.icon, 22)}</span>${pill(p.category)}</div>
        <div><h3 class="product-name">${escapeHtml(p.name)}</h3><p class="muted">${escapeHtml(p.plan)}</p></div>
        <p class="product-description">${escapeHtml(p.description)}</p>
        <div class="product-foot">
          <span><span class="price">${money.format(p.price)}</span><span class="muted"> / hour</span></span>
          <button class="primary-button button-small" data-action="launch" data-product="${p.id}">${icon("rocket", 16)}Launch</button>
        </div>
      </article>`).join("");
  return `
    ${topbar("Marketplace")}
    ${banners()}
    <div class="page-grid">
      <section class="panel-card">
        <div class="panel-header"><div><h3 class="section-title">Launch new infrastructure</h3><p class="section-copy">Managed services, billed by the hour, running in minutes.</p></div>
          <div class="chip-row">${chips}</div></div>
      </section>
      <section class="product-grid">${cards}</section>
    </div>`;
}

function instancesPage() {
  const rows = instances().map((i) => `
    <tr>
      <td><a class="table-link" href="/dashboard/instances/${i.id}" data-link><strong>${escapeHtml(i.name)}</strong><span class="muted mono">${i.id}</span></a></td>
      <td>${statusPill(i.status)}</td>
      <td>${escapeHtml(i.product)}</td>
      <td>${escapeHtml(i.region)}</td>
      <td class="muted">${escapeHtml(i.plan)}</td>
      <td class="mono">${escapeHtml(i.address)}</td>
      <td>${i.status === "running" ? uptime(i.startedAt) : "—"}</td>
      <td class="numeric">${money.format(i.pricePerHour)}/h</td>
    </tr>`).join("");
  const running = instances().filter((i) => i.status === "running").length;
  return `
    ${topbar("Instances", { actionsHtml: `<a class="primary-button button-small" href="/dashboard/marketplace" data-link>${icon("plus", 16)}Launch</a>` })}
    ${banners()}
    <section class="panel-card">
      <div class="panel-header"><div><h3 class="section-title">All instances</h3><p class="section-copy">${running} of ${instances().length} running.</p></div></div>
      <table class="table">
        <thead><tr><th>Name</th><th>Status</th><th>Product</th><th>Region</th><th>Plan</th><th>Address</th><th>Uptime</th><th class="numeric">Cost</th></tr></thead>
        <tbody>${rows}</tbody>
      </table>
    </section>`;
}

function instancePage(id) {
  const instance = instances().find((i) => i.id === id);
  const crumbs = [["Instances", "/dashboard/instances"], [instance?.name ?? id]];
  if (!instance) {
    return `${topbar("Instance not found", { crumbs })}${banners()}
      <div class="empty-state">${icon("server", 28)}<span>No instance <span class="mono">${escapeHtml(id)}</span> in this workspace.</span><a class="secondary-button button-small" href="/dashboard/instances" data-link>${icon("arrow-left", 14)}Back to instances</a></div>`;
  }
  const stopped = instance.status === "stopped";
  const busy = instance.status === "provisioning";
  const buttons = `
    <button class="secondary-button button-small" data-action="instance-action" data-id="${instance.id}" data-action-name="restart" ${stopped || busy ? "disabled" : ""}>${icon("rotate-cw", 15)}Restart</button>
    ${stopped
      ? `<button class="primary-button button-small" data-action="instance-action" data-id="${instance.id}" data-action-name="start">${icon("play", 15)}Start</button>`
      : `<button class="danger-button button-small" data-action="instance-action" data-id="${instance.id}" data-action-name="stop" ${busy ? "disabled" : ""}>${icon("square", 15)}Stop</button>`}`;
  const seed = [...instance.id].reduce((sum, c) => sum + c.charCodeAt(0), 0);
  const load = stopped || busy ? series(seed, 48, 1, 1) : series(seed, 48, 42, 18);
  const memory = stopped || busy ? series(seed + 7, 48, 2, 1) : series(seed + 7, 48, 61, 8);
  const related = notifications().filter((n) => n.actionUrl === `/dashboard/instances/${instance.id}`).slice(0, 3);
  const detail = (label, value, mono = false) => `<div class="detail-item"><dt>${label}</dt><dd class="${mono ? "mono" : ""}">${escapeHtml(value)}</dd></div>`;
  return `
    ${topbar(instance.name, { crumbs, actionsHtml: buttons })}
    ${banners()}
    <div class="page-grid">
      <section class="panel-card">
        <div class="panel-header"><div><h3 class="section-title">Details</h3><p class="section-copy">${escapeHtml(instance.product)} in ${escapeHtml(instance.region)}</p></div><div class="panel-aside">${statusPill(instance.status)}</div></div>
        <dl class="detail-list">
          ${detail("Instance ID", instance.id, true)}
          ${detail("Plan", instance.plan)}
          ${detail("Private address", instance.address, true)}
          ${detail("Uptime", instance.status === "running" ? uptime(instance.startedAt) : "—")}
          ${detail("Hourly cost", money.format(instance.pricePerHour))}
          ${detail("Monthly estimate", money.format(instance.pricePerHour * 730))}
        </dl>
      </section>
      <div class="even-columns">
        <section class="panel-card"><div class="panel-header"><h3 class="section-title">CPU utilisation</h3>${pill(`${Math.round(load.at(-1))}%`, "accent")}</div>${areaChart(load, { id: "cpu", unit: "%" })}</section>
        <section class="panel-card"><div class="panel-header"><h3 class="section-title">Memory</h3>${pill(`${Math.round(memory.at(-1))}%`, "neutral")}</div>${areaChart(memory, { id: "memory", unit: "%", color: "#7c3aed" })}</section>
      </div>
      ${related.length ? `<section class="panel-card"><h3 class="section-title">Events for this instance</h3><div class="row-list">${related.map(notificationRow).join("")}</div></section>` : ""}
    </div>`;
}

function notificationsPage() {
  const all = notifications();
  const filters = { all: "All", unread: "Unread", critical: "Critical" };
  const shown = all.filter((n) => app.notificationFilter === "all" || (app.notificationFilter === "unread" ? !n.read : isCritical(n)));
  const chips = Object.entries(filters).map(([key, label]) => `<button class="chip${key === app.notificationFilter ? " chip-active" : ""}" data-action="notification-filter" data-filter="${key}">${label}</button>`).join("");
  const count = unread().length;
  return `
    ${topbar("Notifications", { actionsHtml: `<button class="secondary-button button-small" data-action="mark-all-read" ${count ? "" : "disabled"}>${icon("check-check", 16)}Mark all read</button>` })}
    ${banners()}
    <section class="panel-card">
      <div class="panel-header"><div><h3 class="section-title">Event stream</h3><p class="section-copy">Deployments, incidents, billing and team events across your workspace.</p></div>
        <div class="panel-aside">${pill(`${count} unread`, count ? "warn" : "good")}</div></div>
      <div class="chip-row">${chips}</div>
      <div class="row-list">${shown.map(notificationRow).join("") || '<div class="empty-state">Nothing here. You are all caught up.</div>'}</div>
    </section>`;
}

function telemetryPage() {
  const incident = unread().some((n) => isCritical(n) && n.actionUrl === "/dashboard/telemetry");
  const requests = series(11, 60, 1280, 220);
  const latency = series(29, 60, incident ? 310 : 180, incident ? 90 : 35);
  return `
    ${topbar("Telemetry")}
    ${banners()}
    <div class="page-grid">
      <section class="metrics-grid">
        ${metric("Requests / s", number.format(Math.round(requests.at(-1))), "api-gateway, all regions")}
        ${metric("p95 latency", `${Math.round(latency.at(-1))} ms`, "Target 250 ms", incident)}
        ${metric("Error rate", incident ? "7.3%" : "0.4%", "5xx over 5 minutes", incident)}
        ${metric("CPU · fleet", "41%", "Average of running instances")}
      </section>
      <section class="panel-card"><div class="panel-header"><div><h3 class="section-title">Requests per second</h3><p class="section-copy">Last hour, one-minute buckets.</p></div>${pill("Live", "good", true)}</div>${areaChart(requests, { id: "requests", height: 220 })}</section>
      <section class="panel-card"><div class="panel-header"><div><h3 class="section-title">p95 latency</h3><p class="section-copy">Edge to origin, milliseconds.</p></div>${incident ? pill("Degraded", "danger", true) : pill("Healthy", "good", true)}</div>${areaChart(latency, { id: "latency", height: 200, unit: " ms", color: "#7c3aed" })}</section>
    </div>`;
}

function billingPage() {
  const byProduct = new Map();
  const hours = new Date().getDate() * 24;
  for (const i of instances()) byProduct.set(i.product, (byProduct.get(i.product) ?? 0) + (i.status === "stopped" ? 0.2 : 1) * i.pricePerHour * hours);
  const sorted = [...byProduct].sort((a, b) => b[1] - a[1]);
  const top = sorted[0]?.[1] ?? 1;
  const bars = sorted.map(([product, amount]) => `
    <div class="bar-row"><span>${escapeHtml(product)}</span><span class="bar-track"><span class="bar-fill" style="display:block;width:${((amount / top) * 100).toFixed(1)}%"></span></span><span class="numeric" style="text-align:right">${money.format(amount)}</span></div>`).join("");
  const months = ["November 2025", "October 2025", "September 2025", "August 2025"];
  const invoices = months.map((month, index) => `
    <tr><td><strong>${month}</strong></td><td class="mono muted">INV-2025-${String(11 - index).padStart(4, "0")}</td><td class="numeric">${money.format([4102.18, 3877.54, 3519.9, 3344.07][index])}</td><td>${pill("Paid", "good", true)}</td></tr>`).join("");
  return `
    ${topbar("Billing", { actionsHtml: `<button class="primary-button button-small" data-action="add-funds">${icon("wallet", 16)}Add Funds</button>` })}
    ${banners()}
    <div class="page-grid">
      <section class="metrics-grid">
        ${metric("Balance", money.format(3412.5), "Prepaid credit")}
        ${metric("Month to date", money.format(spend()), `${instances().length} instances billed`)}
        ${metric("Forecast", money.format(spend() * 1.45), "End of month")}
        ${metric("Payment method", "Visa ·· 4242", "Expires 08/27")}
      </section>
      <div class="two-columns">
        <section class="panel-card"><div><h3 class="section-title">Usage by product</h3><p class="section-copy">This month, before tax.</p></div><div class="bar-list">${bars}</div></section>
        <section class="panel-card"><div><h3 class="section-title">Invoices</h3><p class="section-copy">Charged on the first day of each month.</p></div>
          <table class="table"><tbody>${invoices}</tbody></table></section>
      </div>
    </div>`;
}

const TEAM = [
  ["Alex Morgan", "alex@northwind.dev", "Owner", "now", true],
  ["Priya Raman", "priya@northwind.dev", "Operator", "12 min ago", true],
  ["Jonas Weber", "jonas@northwind.dev", "Developer", "2 h ago", true],
  ["Mei Tanaka", "mei@northwind.dev", "Billing", "yesterday", false],
  ["Sam Okafor", "sam@northwind.dev", "Viewer", "3 d ago", true],
];

const AUDIT = [
  ["key-round", "API key ci-deploy rotated", "Jonas Weber · 2 h ago"],
  ["shield-check", "Two-factor authentication enforced for Operators", "Alex Morgan · yesterday"],
  ["users", "Priya Raman invited as Operator", "Alex Morgan · yesterday"],
  ["server", "batch-runner stopped", "Scheduler · 3 h ago"],
];

function desktopClientPanel() {
  const state = app.desktopState;
  const body = !desktop
    ? '<div class="empty-state">Korvanta Desktop is not running this page. Install it for tray counts, native alerts and <span class="mono">korvanta://</span> links.</div>'
    : !state
      ? '<div class="empty-state">Waiting for Korvanta Desktop to answer…</div>'
      : `<dl class="detail-list">
          <div class="detail-item"><dt>Version</dt><dd>${escapeHtml(state.currentVersion ?? "unknown")} · ${escapeHtml(state.updaterChannel)} channel</dd></div>
          <div class="detail-item"><dt>Tray</dt><dd>${state.trayConnected ? pill("Connected", "good", true) : pill("Not connected", "warn", true)}</dd></div>
          <div class="detail-item"><dt>Native alerts</dt><dd>${state.notificationsEnabled ? "On" : "Off"}</dd></div>
          <div class="detail-item"><dt>Launch at login</dt><dd>${state.autostartEnabled ? "On" : "Off"}</dd></div>
          <div class="detail-item"><dt>Mirrored counts</dt><dd>${state.unreadCount} unread · ${state.criticalAlertCount} critical</dd></div>
          <div class="detail-item"><dt>Pending deep links</dt><dd>${state.pendingDeepLinks?.length ?? 0}</dd></div>
        </dl>`;
  const action = desktop
    ? `<button class="secondary-button button-small" data-action="desktop-settings">${icon("monitor", 15)}Desktop settings</button>`
    : "";
  return `
    <section class="panel-card">
      <div class="panel-header"><div><h3 class="section-title">This desktop</h3><p class="section-copy">What Korvanta Desktop mirrors from this workspace, as it last told this page.</p></div><div class="panel-aside">${action}</div></div>
      ${body}
    </section>`;
}

function adminPage() {
  const team = TEAM.map(([name, email, role, seen, mfa]) => `
    <tr><td><span class="table-link"><strong>${name}</strong><span class="muted">${email}</span></span></td><td>${pill(role, role === "Owner" ? "accent" : "neutral")}</td><td>${mfa ? pill("2FA on", "good", true) : pill("2FA off", "warn", true)}</td><td class="muted">${seen}</td></tr>`).join("");
  const audit = AUDIT.map(([glyph, title, by]) => `
    <div class="list-row"><span class="notification-icon">${icon(glyph)}</span><span class="list-row-copy" style="flex:1"><strong>${title}</strong><span class="muted">${by}</span></span></div>`).join("");
  return `
    ${topbar("Admin")}
    ${banners()}
    <div class="page-grid">
      <section class="metrics-grid">
        ${metric("Members", String(TEAM.length), "1 owner · 4 members")}
        ${metric("Two-factor", "80%", "4 of 5 members")}
        ${metric("API keys", "3", "Oldest rotated 21 d ago")}
        ${metric("SSO", "Enabled", "Okta · SAML 2.0")}
      </section>
      ${desktopClientPanel()}
      <div class="two-columns">
        <section class="panel-card"><div class="panel-header"><div><h3 class="section-title">Team</h3><p class="section-copy">Who can reach this workspace, and how.</p></div></div>
          <table class="table"><thead><tr><th>Member</th><th>Role</th><th>Security</th><th>Last active</th></tr></thead><tbody>${team}</tbody></table></section>
        <section class="panel-card"><div><h3 class="section-title">Audit log</h3><p class="section-copy">Changes to access and infrastructure.</p></div><div class="row-list">${audit}</div></section>
      </div>
    </div>`;
}

function notFoundPage() {
  return `${topbar("Page not found")}${banners()}
    <div class="empty-state">${icon("circle-alert", 28)}<span>There is no page at <span class="mono">${escapeHtml(location.pathname)}</span>.</span><a class="secondary-button button-small" href="/dashboard" data-link>${icon("arrow-left", 14)}Back to overview</a></div>`;
}

function authPage() {
  const register = location.pathname === "/register";
  const fields = register
    ? `<label class="field">Full name<input name="name" value="Alex Morgan" autocomplete="name"></label>
       <label class="field">Work email<input name="email" type="email" value="alex@northwind.dev" autocomplete="email"></label>
       <label class="field">Password<input name="password" type="password" value="correct-horse" autocomplete="new-password"></label>`
    : `<label class="field">Email<input name="email" type="email" value="alex@northwind.dev" autocomplete="username"></label>
       <label class="field">Password<input name="password" type="password" value="correct-horse" autocomplete="current-password"></label>`;
  const offline = isOnline() ? "" : `<div class="banner banner-warn">${icon("wifi-off")}<span>You are offline.</span></div>`;
  return `
    <div class="auth-page">
      <aside class="auth-aside">
        <div class="brand"><div class="brand-mark brand-mark-large">K</div><div><div class="brand-title">Korvanta</div><div class="eyebrow">Infrastructure platform</div></div></div>
        <div class="auth-pitch">
          <h1>Run infrastructure like you ship software.</h1>
          <ul class="auth-points">
            <li>${icon("rocket")}Launch databases, clusters and GPU nodes from one marketplace</li>
            <li>${icon("activity")}Follow every instance with live telemetry and alerts</li>
            <li>${icon("shield-check")}Team roles, SSO and an audit log for every change</li>
          </ul>
        </div>
        <div>${desktopPill()}</div>
      </aside>
      <main class="auth-main">
        <form class="auth-card" data-form="sign-in">
          <div><h2>${register ? "Create your account" : "Sign in to Korvanta"}</h2><p class="muted">${register ? "Start with EUR 200 of credit." : "Welcome back. Any credentials work on this demo host."}</p></div>
          ${offline}
          ${fields}
          <button class="primary-button button-block" type="submit">${icon("log-in", 16)}${register ? "Create account" : "Sign in"}</button>
          <p class="auth-foot">${register ? 'Already have an account? <a href="/login" data-link>Sign in</a>' : 'New to Korvanta? <a href="/register" data-link>Create an account</a>'}</p>
        </form>
      </main>
    </div>`;
}

function page() {
  const path = location.pathname;
  if (isSignInRoute()) return authPage();
  const instance = path.match(/^\/dashboard\/instances\/([^/]+)$/);
  if (instance) return instancePage(decodeURIComponent(instance[1]));
  const pages = {
    "/dashboard": overviewPage,
    "/dashboard/marketplace": marketplacePage,
    "/dashboard/instances": instancesPage,
    "/dashboard/notifications": notificationsPage,
    "/dashboard/telemetry": telemetryPage,
    "/dashboard/billing": billingPage,
    "/dashboard/admin": adminPage,
  };
  return (pages[path.replace(/\/$/, "")] ?? notFoundPage)();
}

let rendered = "";

function render() {
  let html;
  if (isSignInRoute() && app.signedIn !== true) {
    html = authPage();
  } else if (!app.data) {
    html = `<div class="loading-screen">${isOnline() || app.signedIn === null ? "Loading Korvanta…" : "Korvanta cannot be reached. Retrying…"}</div>`;
  } else {
    html = `<div class="app-shell">${sidebar()}<main class="content">${page()}</main></div>`;
  }
  // Unchanged markup is left alone, so typing in a form is never interrupted.
  if (html === rendered) return;
  rendered = html;
  document.getElementById("app").innerHTML = html;
  const title = NAV.find((item) => item.route === location.pathname)?.label;
  document.title = title ? `${title} · Korvanta` : "Korvanta";
}

document.addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = event.target.closest("[data-form]");
  if (!form || app.busy.has("sign-in")) return;
  app.busy.add("sign-in");
  try {
    await actions["sign-in"]();
  } finally {
    app.busy.delete("sign-in");
  }
});

if (desktop) {
  desktop.listen("korvanta://state-changed", ({ payload }) => receivedDesktopState(payload)).catch((error) => {
    console.error("listening to the desktop failed:", error);
  });
  desktop.app
    .version()
    .then((version) => {
      app.desktopVersion = version;
      render();
    })
    .catch(() => {});
}
// Relative times and uptimes move on.
setInterval(() => {
  rendered = "";
  if (!document.activeElement?.matches("input")) render();
}, 30000);

render();
connect();
