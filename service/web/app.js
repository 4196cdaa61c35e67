// The station page: the chassis as slud's read-backs say it is, followed
// live through the change stream (/events, Server-Sent Events). It only
// shows; it sends no change.
"use strict";

const unit = new URLSearchParams(location.search).get("unit") || "0";
const RELAY_KIND = 4;  // SLU_BANK_AUX and above are relays; below, loads

function el(tag, attrs, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function hex2(n) { return "0x" + (n & 0xff).toString(16).toUpperCase().padStart(2, "0"); }

function render(state) {
  const d = state.describe, s = state.snapshot;
  document.getElementById("title").textContent =
    "slud: unit " + unit + ", " + (d.unit.modelText || d.unit.model || "unit");
  const states = {};
  for (const b of s.banks || []) states[b.slot + "/" + (b.bank || 0)] = b.states || [];
  const reserved = new Set();
  let whole = false;
  for (const u of state.units.units || [])
    if ((u.unit || 0) == unit)
      for (const r of u.reservations || []) {
        if (!r.slots || r.slots.length == 0) whole = true;
        for (const n of r.slots || []) reserved.add(n);
      }
  const chassis = document.getElementById("chassis");
  chassis.textContent = "";
  for (const slot of d.slots.slice(0, d.unit.slots)) {
    const banks = slot.banks || [];
    const box = el("div", {"class": "slot" + (banks.length ? "" : " empty") +
                                    (whole || reserved.has(slot.slot) ? " reserved" : ""),
                           "data-slot": slot.slot});
    box.appendChild(el("h3", {}, "slot " + slot.slot));
    box.appendChild(el("div", {"class": "model"}, slot.description || ""));
    for (const bank of banks) {
      const row = el("div", {"class": "bank", "data-bank": bank.name});
      row.appendChild(el("div", {"class": "name"}, bank.name));
      const lamps = el("div", {"class": "lamps"});
      const on = states[slot.slot + "/" + (bank.index || 0)] || [];
      for (let e = 1; e <= bank.elements; e++) {
        const lamp = el("span", {"class": "lamp" + ((bank.kind || 0) >= RELAY_KIND ? " relay" : "") +
                                          (on[e - 1] ? " on" : ""),
                                 "data-slot": slot.slot, "data-bank": bank.name, "data-element": e,
                                 "title": bank.name + " " + e});
        lamps.appendChild(lamp);
      }
      row.appendChild(lamps);
      box.appendChild(row);
    }
    chassis.appendChild(box);
  }
  const io = document.getElementById("io-table");
  io.textContent = "";
  const rows = [["status", state.inputs.status || 0], ["fixture ID", state.inputs.fixtureId || 0],
                ["digital input", hex2(state.inputs.digitalInput || 0)],
                ["digital output", hex2(s.digitalOutput || 0)],
                ["open-drain output", hex2(s.openDrainOutput || 0)]];
  (s.dacVolts || []).forEach((v, i) => rows.push(["DAC " + (i + 1), v.toFixed(4) + " V"]));
  for (const [k, v] of rows) {
    const tr = el("tr", {"data-io": k});
    tr.appendChild(el("td", {}, k));
    tr.appendChild(el("td", {"class": "bits"}, String(v)));
    io.appendChild(tr);
  }
  const list = document.getElementById("reservations");
  list.textContent = "";
  for (const u of state.units.units || [])
    if ((u.unit || 0) == unit)
      for (const r of u.reservations || [])
        list.appendChild(el("li", {}, (r.holder.client || "?") + " (session " + r.holder.session + "): " +
                                      (r.slots && r.slots.length ? "slots " + r.slots.join(", ") : "the whole unit")));
  if (!list.children.length) list.appendChild(el("li", {}, "none"));
  // The elements nearest the end of their rated life (the station file's
  // [life]), as slud counts their cycles.
  const wear = document.getElementById("wear");
  wear.textContent = "";
  for (const w of state.wear || []) {
    const name = w.slot + "/" + (w.bankName || w.bank || 0) + "/" + (w.element || 0);
    const rated = w.ratedLife ? " of " + Number(w.ratedLife).toLocaleString("en") + " rated (" +
                                (100 * (w.used || 0)).toFixed(4) + " %)" : "";
    wear.appendChild(el("li", {"data-element": name}, name + ": " + Number(w.cycles || 0) +
                                                      (Number(w.cycles) == 1 ? " cycle" : " cycles") + rated));
  }
  if (!wear.children.length) wear.appendChild(el("li", {}, "nothing has switched yet"));
  const changes = document.getElementById("changes");
  changes.textContent = "";
  for (const c of (state.changes || []).slice().reverse()) {
    const when = new Date(Number(c.timeUnixMs || 0)).toLocaleTimeString();
    const who = c.by && c.by.client ? c.by.client + " (session " + c.by.session + ")" : "the station";
    changes.appendChild(el("li", {"data-sequence": c.sequence}, when + " " + who + ": " + (c.request || c.call) +
                                                                (c.outcome && c.outcome != "ok" ? " -> " + c.outcome : "")));
  }
}

let pending = null;
async function refresh(sequence) {
  // One read of the state at a time; a burst of events asks once more.
  if (pending) { pending.again = true; return; }
  pending = {again: false};
  try {
    const answer = await fetch("api/state?unit=" + unit, {cache: "no-store"});
    if (answer.ok) {
      render(await answer.json());
      if (sequence !== undefined) document.body.dataset.sequence = sequence;
    }
  } finally {
    const again = pending.again;
    pending = null;
    if (again) refresh(document.body.dataset.latest);
  }
}

function follow() {
  const live = document.getElementById("live");
  const events = new EventSource("events?unit=" + unit);
  events.onopen = () => { live.textContent = "live"; live.className = "live on"; };
  events.onerror = () => { live.textContent = "reconnecting"; live.className = "live off"; };
  events.onmessage = (message) => {
    const event = JSON.parse(message.data);
    document.body.dataset.latest = event.sequence || 0;
    refresh(event.sequence || 0);
  };
}

refresh(0).then(follow);
