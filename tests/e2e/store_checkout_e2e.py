#!/usr/bin/python3
"""A ruble checkout end to end: the real window under Xvfb against the
demonstration's fake product site, with a stand-in `xdg-open` first on the
launcher's PATH that records what it is asked to open.

Signed in, a player puts an item in the cart with the X pointer, chooses the
character and pays in rubles: the site answers with a page of one of the
payment providers the launcher was built with, and that page reaches the
stand-in browser, once, while the cart says the order waits to be paid there.
"""
import argparse
import json
import os
import stat
import sys
from urllib.parse import urlsplit

from e2e_support import Desktop, Launcher, check, click_element, verdict, wait_for, wait_for_page, window_geometry
from play_e2e import demo_site, read, sign_in

# Appends its arguments as one JSON line per run.
STAND_IN = """#!/usr/bin/python3
import json, os, sys
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "opened.jsonl"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""
NO_ICONS = "Картинки товаров берутся из установленной игры, но в её архивах этих картинок нет."
CREATING = "Создаю один заказ на всю корзину…"
PAID_IN_BROWSER = "Один заказ создан. Оплати его в браузере; все товары — в «Моих покупках». Повторное нажатие откроет тот же платёж."


def opened(folder):
    path = os.path.join(folder, "opened.jsonl")
    return [json.loads(line) for line in read(path).splitlines()] if os.path.exists(path) else []


def cart_message(launcher):
    return launcher.eval('const m = document.querySelector("#store-cart .store-cart-msg"); return m ? m.textContent : null;')


def checkout(program, desktop, demo, payment_hosts):
    opener = desktop.path("opener")
    os.makedirs(opener)
    with open(os.path.join(opener, "xdg-open"), "w") as f:
        f.write(STAND_IN)
    os.chmod(os.path.join(opener, "xdg-open"), stat.S_IRWXU)
    env = {**desktop.env, **demo["env"]}
    env["PATH"] = opener + os.pathsep + env["PATH"]

    with open(desktop.path("launcher.stderr"), "w") as stderr:
        launcher = Launcher(program, env, [f"--dev-settings={demo['settingsFile']}"], stderr=stderr)
    try:
        wid, _ = window_geometry(env)
        sign_in(launcher, demo["account"])
        click_element(launcher, env, wid, "#tabbtn-store")
        # The demonstration's client has no icons: the store says so once it
        # has looked them up, and the shelf is settled.
        wait_for(lambda: launcher.eval('return document.getElementById("store-sub").textContent;') == NO_ICONS,
                 "the store never finished looking up its icons")
        click_element(launcher, env, wid, '#store-grid .store-card[data-sku="cos-pet-bombay"] .store-buy')
        cart = """const cart = document.getElementById("store-cart"), select = cart && cart.querySelector(".store-recipient");
                  return { open: !!cart && cart.open, options: select ? [...select.options].map((o) => o.value) : null };"""
        wait_for_page(lambda: launcher.eval(cart), lambda c: c["open"] and "Страж" in (c["options"] or []),
                      "the cart never offered the account's characters")
        launcher.eval("""
          const select = document.querySelector("#store-cart .store-recipient");
          select.value = "Страж";
          select.dispatchEvent(new Event("change", { bubbles: true }));
          return null;""")
        click_element(launcher, env, wid, "#store-cart .store-pay-main")
        wait_for(lambda: cart_message(launcher) not in (None, "", CREATING), "the checkout never finished")
        check(cart_message(launcher) == PAID_IN_BROWSER, f"the cart says {cart_message(launcher)!r}")
        wait_for(lambda: opened(opener), "the payment page never reached the browser")
        urls = opened(opener)
        check(len(urls) == 1 and len(urls[0]) == 1, f"the browser was asked {urls}")
        page = urlsplit(urls[0][0])
        check(page.scheme == "https" and page.hostname in payment_hosts and page.port is None,
              f"the payment page {urls[0][0]} is not one of the providers {payment_hosts}")
    finally:
        launcher.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--payment-hosts", required=True, help="the build's payment-provider hosts, comma-separated")
    args = parser.parse_args()

    def checks():
        with Desktop() as desktop:
            with demo_site(desktop, args.build) as (_, demo):
                checkout(args.program, desktop, demo, args.payment_hosts.split(","))

    return verdict("store checkout", checks)


if __name__ == "__main__":
    sys.exit(main())
