"""The library's calls made through slud: an object with the C functions a
Unit calls, by their names and with their ctypes arguments, each done with
the station's RPCs (proto/slu/v1/slu.proto). The result codes and detail
sentences are the library's, as the station sends them, so a Unit through
slud raises what a Unit of slu.open() raises."""
import ctypes
import importlib
import os
import threading
from typing import Any, Dict, List, Optional, Tuple

from . import errors
from ._library import BankInfo, CardCapabilities, Library, UnitCapabilities, library

# gRPC (Debian: python3-grpcio, python3-protobuf) and the generated modules,
# looked up by name: the package imports without them, and connect() says
# what is missing.
_MISSING: Optional[ImportError] = None
try:
    grpc: Any = importlib.import_module("grpc")
    slu_pb2: Any = importlib.import_module(f"{__package__}.v1.slu_pb2")
    slu_pb2_grpc: Any = importlib.import_module(f"{__package__}.v1.slu_pb2_grpc")
except ImportError as missing:  # pragma: no cover - a package built without them
    _MISSING = missing

_SLOTS = 21
_DETAILS_KEY = "grpc-status-details-bin"

#: The element functions of the C API and the ElementRequest function each is.
_ELEMENTS = {
    "LoadCardSwitch": "ELEMENT_LOAD_SWITCH",
    "LoadCardPowerSwitch": "ELEMENT_LOAD_POWER_SWITCH",
    "PinCardAuxRelay": "ELEMENT_PIN_AUX",
    "PinCardUutToInstBusRelay": "ELEMENT_PIN_UUT_TO_INST_BUS",
    "PinCardABusToRowRelay": "ELEMENT_PIN_ABUS_TO_ROW",
    "PinCardABusToInstrumentBusRelay": "ELEMENT_PIN_ABUS_TO_INST_BUS",
}
_BUSED = ("PinCardABusToRowRelay", "PinCardABusToInstrumentBusRelay")


class StationError(errors.SluError):
    """slud refused a call itself (a reservation of another session, a
    viewer's session, an unknown unit), or the call did not reach it. code
    is 0, name the station's reason ("REASON_RESERVED", or the gRPC status
    "UNAVAILABLE"), text its sentence."""


def default_address() -> str:
    """SLU_SERVER when set, else SLUD_ADDRESS, else slud's default socket:
    unix:$XDG_RUNTIME_DIR/slud.sock, else unix:/run/slud/slud.sock."""
    named = os.environ.get("SLU_SERVER") or os.environ.get("SLUD_ADDRESS")
    if named:
        return named
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    return f"unix:{runtime}/slud.sock" if runtime.startswith("/") else "unix:/run/slud/slud.sock"


def _set(ref: Any, value: Any) -> None:
    """Stores value through a ctypes.byref() argument."""
    ref._obj.value = value


class _Handle:
    def __init__(self, session: str, module: int) -> None:
        self.session = session
        self.module = module
        self.description: Optional[Any] = None
        self.stop = threading.Event()  # set when the handle closes: its keeper ends


class RemoteLibrary:
    """The C functions of the library that a Unit calls, through one slud."""

    def __init__(self, address: str, ca: Optional[str] = None, token_file: Optional[str] = None,
                 client: str = "python") -> None:
        if _MISSING is not None:
            raise errors.LibraryTooOldError(f"slu.connect needs gRPC and the generated protocol: {_MISSING}")
        self.address = address
        self.path = f"slud at {address}"
        self.client = client
        if address.startswith("unix:"):
            self.channel = grpc.insecure_channel(address)
        else:
            root = open(ca, "rb").read() if ca else None  # noqa: SIM115
            credentials = grpc.ssl_channel_credentials(root_certificates=root)
            if token_file:
                with open(token_file, encoding="utf-8") as file:
                    token = file.readline().strip()
                credentials = grpc.composite_channel_credentials(credentials, grpc.access_token_call_credentials(token))
            self.channel = grpc.secure_channel(address, credentials)
        self.stub = slu_pb2_grpc.StationStub(self.channel)
        self._local: Library = library()
        self._handles: Dict[int, _Handle] = {}
        self._next = 1
        self._lock = threading.Lock()
        self._detail = threading.local()

    # ---- what Library offers besides the C functions

    def has(self, name: str) -> bool:
        if name[:3] in ("Set", "Get") and name[3:] in _ELEMENTS:
            return True
        return callable(getattr(type(self), name, None))

    def version(self) -> str:
        return self._local.version()

    def error_text(self, code: int) -> str:
        return self._local.error_text(code)

    def error_name(self, code: int) -> str:
        return self._local.error_name(code)

    def require(self, name: str) -> None:
        if not self.has(name):
            raise errors.LibraryTooOldError(f"{name} is not served through slud ({self.address})")

    def last_error_detail(self) -> str:
        return str(getattr(self._detail, "text", ""))

    def error(self, code: int, function: str, fallback: Optional[str] = None, detail: str = "") -> errors.SluError:
        return errors.make_error(code, function, self.error_name(code), self.error_text(code), detail, fallback)

    def failed(self, code: int, function: str, fallback: Optional[str] = None) -> errors.SluError:
        return self.error(code, function, fallback, self.last_error_detail())

    def check(self, code: int, function: str, fallback: Optional[str] = None) -> None:
        if code != 0:
            raise self.failed(code, function, fallback)

    # ---- calls

    def call(self, method: str, request: Any, function: str) -> Tuple[int, Any]:
        """The RPC's result code (the library's) and its response; a refusal
        of the station raises StationError."""
        self._detail.text = ""
        try:
            return 0, getattr(self.stub, method)(request, timeout=60)
        except grpc.RpcError as failure:
            error = slu_pb2.Error()
            decoded = False
            for key, value in failure.trailing_metadata() or ():
                if key == _DETAILS_KEY:
                    status = slu_pb2.Status()
                    status.ParseFromString(value)
                    decoded = any(detail.Unpack(error) for detail in status.details)
            if decoded and error.code != 0:
                self._detail.text = error.detail
                return int(error.code), None
            reason = slu_pb2.Reason.Name(error.reason) if decoded else failure.code().name
            raise StationError(0, reason, function, failure.details() or reason, failure.details() or "") from None

    def _session(self, handle: int, function: str) -> _Handle:
        found = self._handles.get(handle)
        if found is None:
            raise errors.make_error(-1, function, self.error_name(-1), self.error_text(-1), "the handle is not open")
        return found

    def _described(self, handle: int, function: str) -> Tuple[int, Any]:
        h = self._session(handle, function)
        if h.description is None:
            rc, answer = self.call("DescribeUnit", slu_pb2.SessionRequest(session=h.session), function)
            if rc:
                return rc, None
            h.description = answer
        return 0, h.description

    def _slot(self, handle: int, slot: int, function: str) -> Tuple[int, Any]:
        rc, description = self._described(handle, function)
        if rc:
            return rc, None
        if not 1 <= slot <= _SLOTS:
            # The library's own refusal of the slot, with its sentence.
            h = self._session(handle, function)
            rc, _ = self.call("FindBank", slu_pb2.FindBankRequest(session=h.session, slot=slot, name=""), function)
            return rc or -13, None
        return 0, description.slots[slot - 1]

    def open_session(self, module: int, controller: bool) -> Tuple[int, int, int]:
        """A session on the module: (result code, handle, unit address)."""
        role = slu_pb2.ROLE_CONTROLLER if controller else slu_pb2.ROLE_VIEWER
        function = "InitSLU" if controller else "AttachSLU"
        rc, opened = self.call("OpenSession", slu_pb2.OpenSessionRequest(unit=module, role=role, client=self.client),
                               function)
        if rc:
            return rc, 0, -1
        _, units = self.call("ListUnits", slu_pb2.ListUnitsRequest(), function)
        address = next((u.unit_address for u in units.units if u.unit == module), -1)
        with self._lock:
            handle = self._next
            self._next += 1
            h = self._handles[handle] = _Handle(opened.session, module)
        # The session lives while it is renewed: a daemon thread renews it
        # (and any reservation of it) three times a lease until it closes.
        period = max(opened.lease_ms / 3000.0, 0.005)
        threading.Thread(target=self._keep, args=(h, period), name=f"slu session {opened.number}",
                         daemon=True).start()
        return 0, handle, address

    def _keep(self, h: _Handle, period: float) -> None:
        request = slu_pb2.SessionRequest(session=h.session)
        while not h.stop.wait(period):
            try:
                self.stub.Renew(request, timeout=max(period, 1.0))
            except grpc.RpcError:
                if h.stop.is_set():
                    return

    def session_of(self, handle: int) -> str:
        return self._session(handle, "session").session

    def CloseSLU(self, handle: int) -> int:  # noqa: N802 - the C API's names
        h = self._handles.pop(handle, None)
        if h is None:
            return 0
        h.stop.set()
        try:
            rc, _ = self.call("CloseSession", slu_pb2.SessionRequest(session=h.session), "CloseSLU")
        except StationError:
            return 0  # the session is gone already: nothing is left to close
        return rc

    def ResetSLU(self, handle: int) -> int:  # noqa: N802
        h = self._session(handle, "ResetSLU")
        h.description = None
        return self.call("Reset", slu_pb2.SessionRequest(session=h.session), "ResetSLU")[0]

    def GetSLUInfo(self, handle: int, code: Any, text: Any) -> int:  # noqa: N802
        rc, description = self._described(handle, "GetSLUInfo")
        if rc == 0:
            _set(code, description.unit.model_code)
            text.value = description.unit.model_text.encode()[: len(text) - 1]
        return rc

    def GetUnitCapabilities(self, handle: int, caps: Any) -> int:  # noqa: N802
        rc, description = self._described(handle, "GetUnitCapabilities")
        if rc:
            return rc
        u = description.unit
        full: UnitCapabilities = caps._obj
        full.modelCode, full.slots, full.dacs = u.model_code, u.slots, u.dacs
        full.model, full.modelText, full.status = u.model.encode(), u.model_text.encode(), u.status.encode()
        full.size = ctypes.sizeof(UnitCapabilities)
        return 0

    def GetSlotCardInfo(self, handle: int, slot: int, card_id: Any, text: Any) -> bool:  # noqa: N802
        rc, s = self._slot(handle, slot, "GetSlotCardInfo")
        if rc:
            return False
        _set(card_id, s.card_id)
        text.value = s.description.encode()[: len(text) - 1]
        return bool(s.readable)

    def GetSlotCardCapabilities(self, handle: int, slot: int, caps: Any) -> int:  # noqa: N802
        rc, s = self._slot(handle, slot, "GetSlotCardCapabilities")
        if rc:
            return rc
        if s.result:
            self._detail.text = ""
            return int(s.result)
        c: CardCapabilities = caps._obj
        c.kind, c.family, c.cardId = s.kind, s.family, s.card_id if s.family else 0
        c.channels, c.loadsPerChannel, c.channelCodeRule = s.channels, s.loads_per_channel, s.channel_code_rule
        c.powerSwitches, c.currentSense, c.auxRelays = s.power_switches, s.current_sense, s.aux_relays
        c.uutToInstBusRelays, c.aBusToRowRelays = s.uut_to_inst_bus_relays, s.abus_to_row_relays
        c.aBusToInstBusRelays, c.protectionBypassRelays = s.abus_to_inst_bus_relays, s.protection_bypass_relays
        c.dac1Dac2Gnd, c.settleTicks = s.dac1_dac2_gnd, s.settle_ticks
        c.size = ctypes.sizeof(CardCapabilities)
        return 0

    def GetSlotBanks(self, handle: int, slot: int, banks: Any, capacity: int, count: Any) -> int:  # noqa: N802
        rc, s = self._slot(handle, slot, "GetSlotBanks")
        if rc:
            return rc
        if s.result == -18:  # SLU_ERR_SLOT_UNUSABLE
            return int(s.result)
        _set(count, len(s.banks))
        for i, b in enumerate(s.banks[:capacity]):
            info: BankInfo = banks[i]
            info.size = ctypes.sizeof(BankInfo)
            info.name, info.element = b.name.encode(), b.element.encode()
            info.kind, info.bus, info.elements = b.kind, b.bus, b.elements
            info.firstRegister, info.bitOffset = b.first_register, b.bit_offset
            info.settleTicks, info.settleRule = b.settle_ticks, b.settle_rule
        return 0

    def FindSlotBank(self, handle: int, slot: int, name: bytes, bank: Any) -> int:  # noqa: N802
        h = self._session(handle, "FindSlotBank")
        request = slu_pb2.FindBankRequest(session=h.session, slot=slot, name=name.decode(errors="replace"))
        rc, answer = self.call("FindBank", request, "FindSlotBank")
        if rc == 0:
            _set(bank, answer.bank)
        return rc

    def _entries(self, handle: int, array: Any, count: int, function: str) -> Any:
        request = slu_pb2.BankElementsRequest(session=self._session(handle, function).session)
        for e in array[:count]:
            request.entries.add(slot=e.slot, bank=e.bank, element=e.element, state=bool(e.state))
        return request

    def SetBankElements(self, handle: int, array: Any, count: int, writes: Any) -> int:  # noqa: N802
        rc, answer = self.call("SetBankElements", self._entries(handle, array, count, "SetBankElements"),
                               "SetBankElements")
        _set(writes, answer.writes if answer is not None else 0)
        return rc

    def CheckBankElements(self, handle: int, array: Any, count: int) -> int:  # noqa: N802
        return self.call("CheckBankElements", self._entries(handle, array, count, "CheckBankElements"),
                         "CheckBankElements")[0]

    def GetBankElements(self, handle: int, array: Any, count: int) -> int:  # noqa: N802
        rc, answer = self.call("GetBankElements", self._entries(handle, array, count, "GetBankElements"),
                               "GetBankElements")
        if rc == 0:
            for entry, got in zip(array[:count], answer.entries):
                entry.state = 1 if got.state else 0
        return rc

    # ---- the unit's registers

    def _inputs(self, handle: int, function: str, field: str, out: Any) -> int:
        h = self._session(handle, function)
        rc, answer = self.call("ReadInputs", slu_pb2.SessionRequest(session=h.session), function)
        if rc == 0:
            _set(out, getattr(answer, field))
        return rc

    def GetSLUStatus(self, handle: int, out: Any) -> int:  # noqa: N802
        return self._inputs(handle, "GetSLUStatus", "status", out)

    def GetSLUFixtureID(self, handle: int, out: Any) -> int:  # noqa: N802
        return self._inputs(handle, "GetSLUFixtureID", "fixture_id", out)

    def GetDigitalInput(self, handle: int, out: Any) -> int:  # noqa: N802
        return self._inputs(handle, "GetDigitalInput", "digital_input", out)

    def _set_outputs(self, handle: int, function: str, **value: int) -> int:
        h = self._session(handle, function)
        return self.call("SetOutputs", slu_pb2.SetOutputsRequest(session=h.session, **value), function)[0]

    def _get_output(self, handle: int, function: str, field: str, out: Any) -> int:
        h = self._session(handle, function)
        rc, answer = self.call("GetOutputs", slu_pb2.SessionRequest(session=h.session), function)
        if rc == 0:
            _set(out, getattr(answer, field))
        return rc

    def SetDigitalOutput(self, handle: int, value: int) -> int:  # noqa: N802
        return self._set_outputs(handle, "SetDigitalOutput", digital_output=value)

    def SetOpenDrainOutput(self, handle: int, value: int) -> int:  # noqa: N802
        return self._set_outputs(handle, "SetOpenDrainOutput", open_drain_output=value)

    def GetDigitalOutput(self, handle: int, out: Any) -> int:  # noqa: N802
        return self._get_output(handle, "GetDigitalOutput", "digital_output", out)

    def GetOpenDrainOutput(self, handle: int, out: Any) -> int:  # noqa: N802
        return self._get_output(handle, "GetOpenDrainOutput", "open_drain_output", out)

    def SetDacVoltage(self, handle: int, dac: int, volts: float) -> int:  # noqa: N802
        h = self._session(handle, "SetDacVoltage")
        return self.call("SetDac", slu_pb2.SetDacRequest(session=h.session, dac=dac, volts=volts), "SetDacVoltage")[0]

    def GetDacVoltage(self, handle: int, dac: int, out: Any) -> int:  # noqa: N802
        h = self._session(handle, "GetDacVoltage")
        rc, answer = self.call("GetDac", slu_pb2.GetDacRequest(session=h.session, dac=dac), "GetDacVoltage")
        if rc == 0:
            _set(out, answer.volts)
        return rc

    def Peek(self, handle: int, slot: int, reg: int, out: Any) -> int:  # noqa: N802
        h = self._session(handle, "Peek")
        rc, answer = self.call("Peek", slu_pb2.RegisterRequest(session=h.session, slot=slot, reg=reg), "Peek")
        if rc == 0:
            _set(out, answer.value)
        return rc

    def Poke(self, handle: int, slot: int, reg: int, value: int) -> int:  # noqa: N802
        h = self._session(handle, "Poke")
        return self.call("Poke", slu_pb2.RegisterRequest(session=h.session, slot=slot, reg=reg, value=value), "Poke")[0]

    def GetCardConfiguration(self, handle: int, slot: int, out: Any) -> int:  # noqa: N802
        h = self._session(handle, "GetCardConfiguration")
        rc, answer = self.call("GetCardConfiguration", slu_pb2.SlotRequest(session=h.session, slot=slot),
                               "GetCardConfiguration")
        if rc == 0:
            _set(out, answer.value)
        return rc

    # ---- cards

    def _element(self, name: str, handle: int, args: Tuple[Any, ...]) -> int:
        setting = name.startswith("Set")
        group = name[3:]
        h = self._session(handle, name)
        bus, rest = (args[1], args[2:]) if group in _BUSED else (0, args[1:])
        request = slu_pb2.ElementRequest(session=h.session, slot=int(args[0]), bus=int(bus), channel=int(rest[0]),
                                         function=slu_pb2.ElementFunction.Value(_ELEMENTS[group]))
        if setting:
            request.state = int(rest[1])
            return self.call("SetElement", request, name)[0]
        rc, answer = self.call("GetElement", request, name)
        if rc == 0:
            _set(rest[1], answer.state)
        return rc

    def __getattr__(self, name: str) -> Any:
        # SetLoadCardSwitch, GetPinCardAuxRelay, ...: one RPC pair for all.
        if name[:3] in ("Set", "Get") and name[3:] in _ELEMENTS:
            return lambda handle, *args: self._element(name, handle, args)
        raise AttributeError(f"{name} is not served through slud ({self.__dict__.get('address', '?')})")

    def SetLoadCardCurrentSense(self, handle: int, slot: int, channel: int) -> int:  # noqa: N802
        h = self._session(handle, "SetLoadCardCurrentSense")
        request = slu_pb2.CurrentSenseRequest(session=h.session, slot=slot, channel=channel)
        return self.call("SetCurrentSense", request, "SetLoadCardCurrentSense")[0]

    def GetLoadCardCurrentSense(self, handle: int, slot: int, out: Any) -> int:  # noqa: N802
        h = self._session(handle, "GetLoadCardCurrentSense")
        rc, answer = self.call("GetCurrentSense", slu_pb2.SlotRequest(session=h.session, slot=slot),
                               "GetLoadCardCurrentSense")
        if rc == 0:
            _set(out, answer.channel)
        return rc

    def _load_batch(self, handle: int, slot: int, array: Any, count: int, writes: Any, power: bool) -> int:
        function = "SetLoadCardPowerSwitches" if power else "SetLoadCardSwitches"
        request = slu_pb2.LoadSwitchesRequest(session=self._session(handle, function).session, slot=slot, power=power)
        for e in array[:count]:
            request.entries.add(channel=e.channel, state=e.state)
        rc, answer = self.call("SetLoadSwitches", request, function)
        _set(writes, answer.writes if answer is not None else 0)
        return rc

    def SetLoadCardSwitches(self, handle: int, slot: int, array: Any, count: int, writes: Any) -> int:  # noqa: N802
        return self._load_batch(handle, slot, array, count, writes, False)

    def SetLoadCardPowerSwitches(self, handle: int, slot: int, array: Any, count: int,  # noqa: N802
                                 writes: Any) -> int:
        return self._load_batch(handle, slot, array, count, writes, True)

    def SetPinCardRelays(self, handle: int, slot: int, array: Any, count: int, writes: Any) -> int:  # noqa: N802
        request = slu_pb2.PinRelaysRequest(session=self._session(handle, "SetPinCardRelays").session, slot=slot)
        for e in array[:count]:
            request.entries.add(group=e.group, bus=e.bus, relay=e.relay, close=e.close)
        rc, answer = self.call("SetPinRelays", request, "SetPinCardRelays")
        _set(writes, answer.writes if answer is not None else 0)
        return rc

    def PinCardOpenAllRelay(self, handle: int, slot: int) -> int:  # noqa: N802
        h = self._session(handle, "PinCardOpenAllRelay")
        return self.call("PinOpenAll", slu_pb2.SlotRequest(session=h.session, slot=slot), "PinCardOpenAllRelay")[0]

    def SetPinCardDac1Dac2GndRelay(self, handle: int, slot: int, dac1: Any, dac2: Any,  # noqa: N802
                                   gnd: Any) -> int:
        h = self._session(handle, "SetPinCardDac1Dac2GndRelay")
        request = slu_pb2.Dac1Dac2GndRequest(session=h.session, slot=slot, dac1=bool(dac1), dac2=bool(dac2),
                                             gnd=bool(gnd))
        return self.call("SetDac1Dac2Gnd", request, "SetPinCardDac1Dac2GndRelay")[0]

    def GetPinCardDac1Dac2GndRelay(self, handle: int, slot: int, dac1: Any, dac2: Any,  # noqa: N802
                                   gnd: Any) -> int:
        h = self._session(handle, "GetPinCardDac1Dac2GndRelay")
        rc, answer = self.call("GetDac1Dac2Gnd", slu_pb2.SlotRequest(session=h.session, slot=slot),
                               "GetPinCardDac1Dac2GndRelay")
        if rc == 0:
            for ref, value in ((dac1, answer.dac1), (dac2, answer.dac2), (gnd, answer.gnd)):
                _set(ref, value)
        return rc

    def SetPinCardProtectionBypassRelay(self, handle: int, slot: int, *relays: int) -> int:  # noqa: N802
        h = self._session(handle, "SetPinCardProtectionBypassRelay")
        request = slu_pb2.BypassRequest(session=h.session, slot=slot, relays=[int(r) for r in relays])
        return self.call("SetProtectionBypass", request, "SetPinCardProtectionBypassRelay")[0]

    def GetPinCardProtectionBypassRelay(self, handle: int, slot: int, *refs: Any) -> int:  # noqa: N802
        h = self._session(handle, "GetPinCardProtectionBypassRelay")
        rc, answer = self.call("GetProtectionBypass", slu_pb2.SlotRequest(session=h.session, slot=slot),
                               "GetPinCardProtectionBypassRelay")
        if rc == 0:
            for ref, value in zip(refs, answer.relays):
                _set(ref, value)
        return rc

    # ---- reservations

    # ---- the station file's names, rules, states and counts: slud's

    def _named_request(self, handle: int, name: bytes, state: int, bypass: bytes, function: str) -> Any:
        rules = [r for r in (bypass or b"").decode("utf-8", "replace").split(",") if r]
        return slu_pb2.SetNamedRequest(session=self._session(handle, function).session,
                                       name=name.decode("utf-8", "replace"), state=bool(state), bypass=rules)

    def _named_writes(self, method: str, request: Any, writes: Any, function: str) -> int:
        rc, answer = self.call(method, request, function)
        _set(writes, answer.writes if answer is not None else 0)
        return rc

    def SetNamed(self, handle: int, name: bytes, state: int, writes: Any) -> int:  # noqa: N802
        return self._named_writes("SetNamed", self._named_request(handle, name, state, b"", "SetNamed"), writes,
                                  "SetNamed")

    def SetNamedBypass(self, handle: int, name: bytes, state: int, bypass: bytes,  # noqa: N802
                       writes: Any) -> int:
        request = self._named_request(handle, name, state, bypass, "SetNamedBypass")
        return self._named_writes("SetNamed", request, writes, "SetNamedBypass")

    def CanSetNamed(self, handle: int, name: bytes, state: int) -> int:  # noqa: N802
        return self.call("CanSetNamed", self._named_request(handle, name, state, b"", "CanSetNamed"),
                         "CanSetNamed")[0]

    def GetNamed(self, handle: int, name: bytes, on: Any, count: Any) -> int:  # noqa: N802
        request = slu_pb2.NameRequest(session=self._session(handle, "GetNamed").session,
                                      name=name.decode("utf-8", "replace"))
        rc, answer = self.call("GetNamed", request, "GetNamed")
        if rc == 0:
            _set(on, answer.on)
            _set(count, answer.count)
        return rc

    def _route(self, handle: int, route: bytes, writes: Any, function: str) -> int:
        request = slu_pb2.RouteRequest(session=self._session(handle, function).session,
                                       route=route.decode("utf-8", "replace"))
        return self._named_writes(function, request, writes, function)

    def ConnectRoute(self, handle: int, route: bytes, writes: Any) -> int:  # noqa: N802
        return self._route(handle, route, writes, "ConnectRoute")

    def DisconnectRoute(self, handle: int, route: bytes, writes: Any) -> int:  # noqa: N802
        return self._route(handle, route, writes, "DisconnectRoute")

    def SaveUnitState(self, handle: int, name: bytes) -> int:  # noqa: N802
        # Kept by slud in its database, so that it outlives slud's restarts.
        request = slu_pb2.StateRequest(session=self._session(handle, "SaveUnitState").session,
                                       name=name.decode("utf-8", "replace"))
        return self.call("SaveState", request, "SaveUnitState")[0]

    def RestoreUnitState(self, handle: int, name: bytes, writes: Any) -> int:  # noqa: N802
        request = slu_pb2.StateRequest(session=self._session(handle, "RestoreUnitState").session,
                                       name=name.decode("utf-8", "replace"))
        return self._named_writes("RestoreState", request, writes, "RestoreUnitState")

    def GetElementCounts(self, handle: int, array: Any, count: int) -> int:  # noqa: N802
        # The station's counts, which add up across its restarts.
        request = slu_pb2.SessionRequest(session=self._session(handle, "GetElementCounts").session)
        rc, answer = self.call("GetCounts", request, "GetElementCounts")
        if rc != 0:
            return rc
        counted = {(e.slot, e.bank, e.element): e for e in answer.elements}
        for row in array[:count]:
            found = counted.get((row.slot, row.bank, row.element))
            if found is None:
                self._detail.text = (f"slot {row.slot}, bank {row.bank}, element {row.element}: "
                                     "the station counts no such element")
                return -14
            row.state = 1 if found.state else 0
            row.cycles = int(found.cycles)
        return 0

    def reserve(self, handle: int, slots: List[int]) -> int:
        """Reserves the unit (no slots) or those slots; the lease in ms."""
        h = self._session(handle, "Reserve")
        self.call("Reserve", slu_pb2.ReserveRequest(session=h.session, slots=slots), "Reserve")
        return int(self.call("Renew", slu_pb2.SessionRequest(session=h.session), "Renew")[1].lease_ms)

    def renew(self, handle: int) -> None:
        h = self._session(handle, "Renew")
        self.call("Renew", slu_pb2.SessionRequest(session=h.session), "Renew")

    def release(self, handle: int) -> None:
        h = self._session(handle, "Release")
        self.call("Release", slu_pb2.SessionRequest(session=h.session), "Release")
