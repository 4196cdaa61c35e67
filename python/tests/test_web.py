"""slud's web page in a real browser (headless Chromium through Selenium):
served by a test slud --sim on loopback, its lamps are the read-backs, and
a change made with the slu tool shows on the page without a reload. A
screenshot of the page is kept in the build folder (SLU_ARTIFACTS)."""
import json
import os
import shutil
import ssl
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest

import slu
from conftest import SLU_TOOL

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
pytestmark = pytest.mark.skipif(not (CHROMIUM and DRIVER and SLU_TOOL),
                                reason="chromium, chromium-driver or the slu tool is missing")

CHASSIS = "R1900A,1=R2401A,5=M5522A,8=R4620A,13=R4610A"


@pytest.fixture(scope="module")
def browser():
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1500,900", "--no-first-run", "--disable-extensions"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_page_load_timeout(20)
    yield driver
    driver.quit()


def lamps(driver):
    """(slot, bank, element) -> lit, of every lamp the page shows."""
    found = driver.execute_script(
        "return [...document.querySelectorAll('.lamp')].map(l => "
        "[+l.dataset.slot, l.dataset.bank, +l.dataset.element, l.classList.contains('on')]);")
    return {(slot, bank, element): on for slot, bank, element, on in found}


def read_backs(unit):
    """(slot, bank, element) -> on or closed, as the station's read-backs say."""
    states = {}
    for slot in range(1, unit.capabilities.slots + 1):
        card = unit.card(slot)
        for bank in card.banks:
            for element, on in enumerate(card.bank(bank.name).states(), start=1):
                states[(slot, bank.name, element)] = on
    return states


def test_the_page_shows_the_read_backs_and_follows_a_change_without_a_reload(stations, browser):
    from selenium.webdriver.support.ui import WebDriverWait

    station = stations(CHASSIS, "--web", "127.0.0.1:0")
    with slu.connect(station.address, client="setup") as unit:
        unit.reset()
        unit.load(1).switch(3, True)
        unit.load(5).switch((2, 4), True)
        unit.pin(8).aux(2, True)
        unit.pin(13).row(1, 17, True)
        unit.digital_output = 0xA5
        expected = read_backs(unit)
    assert url_is_loopback(station.web_url)
    browser.get(station.web_url)
    wait = WebDriverWait(browser, 10)
    wait.until(lambda d: d.execute_script("return document.querySelectorAll('.lamp').length") > 0)
    wait.until(lambda d: d.find_element("id", "live").text == "live")
    assert lamps(browser) == expected
    assert sum(expected.values()) == 4
    assert "0xA5" in browser.find_element("css selector", "[data-io='digital output']").text
    # A mark of this very page: a reload would lose it.
    browser.execute_script("window.stationMark = 'kept';")

    changed = subprocess.run([SLU_TOOL, "--server", station.address, "load", "1", "switch", "5", "on"],
                             capture_output=True, text=True, env={**os.environ, "SLU_SERVER": ""})
    assert changed.returncode == 0, changed.stderr
    lamp = "return document.querySelector(\"[data-slot='1'][data-bank='switch'][data-element='5']\")" \
           ".classList.contains('on');"
    wait.until(lambda d: d.execute_script(lamp))
    assert browser.execute_script("return window.stationMark;") == "kept", "the page was reloaded"
    expected[(1, "switch", 5)] = True
    assert lamps(browser) == expected
    changes = browser.find_element("id", "changes").text
    assert "slu (session" in changes and "element: 5" in changes

    artifacts = Path(os.environ.get("SLU_ARTIFACTS") or station.folder)
    artifacts.mkdir(parents=True, exist_ok=True)
    assert browser.save_screenshot(str(artifacts / "station.png"))
    assert (artifacts / "station.png").stat().st_size > 10000


def test_the_page_shows_the_elements_nearest_their_rated_life(stations, browser):
    from selenium.webdriver.support.ui import WebDriverWait
    from conftest import SOURCE_ROOT

    station = stations("sim", "--station", str(SOURCE_ROOT / "examples" / "station.toml"), "--web", "127.0.0.1:0")
    with slu.connect(station.address) as unit:
        unit.reset()
        for _ in range(2):
            unit["VBAT_LOAD"] = True
            unit["VBAT_LOAD"] = False
        unit["GND_LOAD"] = True
        unit["GND_LOAD"] = False
    browser.get(station.web_url)
    WebDriverWait(browser, 10).until(
        lambda d: d.execute_script("return document.querySelectorAll('#wear li[data-element]').length") >= 2)
    items = browser.find_elements("css selector", "#wear li")
    assert items[0].get_attribute("data-element") == "1/switch/5"
    assert "2 cycles of 10,000,000 rated" in items[0].text
    assert items[1].get_attribute("data-element") == "1/switch/6" and "1 cycle of" in items[1].text


def url_is_loopback(url: str) -> bool:
    return url.startswith("http://127.0.0.1:")


def test_the_page_is_only_served_with_credentials_off_loopback(stations, tmp_path):
    # Without TLS and a token in the configuration slud refuses to serve the
    # page anywhere but on loopback.
    with pytest.raises(RuntimeError, match="off loopback the page is served only with TLS and the bearer token"):
        stations("R1900A,1=R2401A", "--web", "0.0.0.0:0")


@pytest.mark.skipif(not shutil.which("openssl"), reason="no openssl to make the test certificates")
def test_off_loopback_the_page_takes_the_gRPC_sides_certificate_and_token(stations, tmp_path):
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    (tmp_path / "san.ext").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    for command in (["req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=web-ca"],
                    ["req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"],
                    ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.pem", "-days", "2", "-extfile", "san.ext"]):
        subprocess.run(["openssl", *command], cwd=tmp_path, check=True, capture_output=True)
    (tmp_path / "token").write_text("the-web-token\n")
    (tmp_path / "token").chmod(0o600)
    (tmp_path / "slud.toml").write_text(f'[tls]\ncert = "{tmp_path}/server.pem"\nkey = "{tmp_path}/server.key"\n'
                                        f'token_file = "{tmp_path}/token"\n')
    # Every address of the machine, reached here through loopback.
    station = stations("R1900A,1=R2401A", "--config", str(tmp_path / "slud.toml"), "--web", "0.0.0.0:0")
    assert station.web_url.startswith("https://0.0.0.0:")
    port = station.web_url.rsplit(":", 1)[1].strip("/")
    context = ssl.create_default_context(cafile=str(tmp_path / "ca.pem"))

    def get(path, headers=None):
        request = urllib.request.Request(f"https://127.0.0.1:{port}{path}", headers=headers or {})
        try:
            with urllib.request.urlopen(request, context=context, timeout=10) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as refused:
            return refused.code, refused.headers, b""

    cases = [
        ("/", {}, 401),
        ("/api/state", {"Authorization": "Bearer not-it"}, 401),
        ("/api/state", {"Authorization": "Bearer the-web-token"}, 200),
        ("/?token=the-web-token", {}, 200),
        ("/api/state", {"Cookie": "slud_token=the-web-token"}, 200),
    ]
    for path, headers, status in cases:
        assert get(path, headers)[0] == status, (path, headers)
    _, headers, _ = get("/?token=the-web-token")
    assert "slud_token=the-web-token" in headers.get("Set-Cookie", "") and "Secure" in headers["Set-Cookie"]
    state = json.loads(get("/api/state", {"Authorization": "Bearer the-web-token"})[2])
    assert state["describe"]["unit"]["model"] == "R1900A"
