#!/usr/bin/env python3
"""Pages of known text for measuring recognition: ground_truth.py KIND SEED OUT.ps OUT.txt

KIND is letter, columns, table, mixed or form. The text is varied prose, names and numbers drawn from the
seed (no line repeats); the lines are set here, with the widths of the fonts' metrics, so that the
truth is exactly what the page shows. The page is turned by up to 2 degrees, as a scan is.
"""
import random
import sys

AFM = "/usr/share/fonts/type1/urw-base35/"
FONTS = {"Times-Roman": "NimbusRoman-Regular.afm", "Times-Bold": "NimbusRoman-Bold.afm",
         "Helvetica": "NimbusSans-Regular.afm", "Helvetica-Bold": "NimbusSans-Bold.afm",
         "Courier": "NimbusMonoPS-Regular.afm"}
WIDTHS = {}

SENTENCES = [
    "Thank you for your letter of the {d} {m}, which reached us only yesterday.",
    "We are pleased to confirm the delivery of {n} cases of spare parts to your warehouse in {c}.",
    "The invoice {o} will follow under separate cover; payment is due within thirty days.",
    "Should any item arrive damaged, please tell us within eight days so that we can replace it.",
    "Our technician will call on {w} morning to inspect the installation of the pumps.",
    "The prices quoted are those of our catalogue of {m}, less a discount of {p} percent.",
    "Please note that our offices will be closed between Christmas and the first of January.",
    "A copy of the signed contract is enclosed, together with the drawings of the new hall.",
    "The committee met on {w} and agreed to extend the lease for a further {n} years.",
    "Shipments to {c} leave our yard every second Thursday by road and by rail.",
    "We regret that the model you asked for is no longer made; its successor costs {a} guilders.",
    "The samples were tested in our laboratory and met every requirement of the standard.",
    "Mr. {s} of our accounts department will answer any question about the statement.",
    "The meeting of shareholders is held at the town hall of {c} at ten o'clock.",
    "Your account shows a balance of {a} guilders in our favour as of the end of {m}.",
    "Kindly return the enclosed form, duly signed, before the last day of {m}.",
    "The boiler in building {n} failed twice last winter and must now be replaced.",
    "We enclose our quotation {o} for the supply and fitting of forty steel doors.",
    "Deliveries may be delayed by two weeks owing to a strike at the port of {c}.",
    "All figures are given in thousands and rounded to the nearest whole number.",
    "The insurance covers fire, theft and water damage, but not wear and tear.",
    "Our new price list takes effect on the first of {m} and replaces all earlier lists.",
    "Two of the crates were opened by customs at {c} and resealed without loss.",
    "If you wish to collect the goods yourself, our gate is open from seven until four.",
]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]
CITIES = ["Rotterdam", "Antwerp", "Hamburg", "Bremen", "Utrecht", "Leiden", "Ghent", "Bristol",
          "Lyon", "Basel", "Dortmund", "Groningen"]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday"]
NAMES = ["Jansen", "de Vries", "Bakker", "Visser", "Smit", "Meijer", "Mulder", "Bos", "Peters",
         "Hendriks", "Dekker", "Brouwer"]
ITEMS = ["Ball bearing", "Hex bolt M12", "Gasket set", "Drive belt", "Pressure valve", "Copper pipe",
         "Filter cartridge", "Steel bracket", "Pump housing", "Motor mount", "Seal ring", "Cable gland"]


def widths(font):
    if font not in WIDTHS:
        table = {}
        with open(AFM + FONTS[font], encoding="latin-1") as f:
            for line in f:
                if line.startswith("C "):
                    parts = [p.strip() for p in line.split(";")]
                    code = int(parts[0].split()[1])
                    if 32 <= code < 127:
                        table[chr(code)] = int(parts[1].split()[1])
        WIDTHS[font] = table
    return WIDTHS[font]


def width(text, font, size):
    w = widths(font)
    return sum(w.get(ch, 500) for ch in text) * size / 1000.0


def sentence(rng):
    return rng.choice(SENTENCES).format(
        d=rng.choice(["third", "ninth", "twelfth", "twentieth"]), m=rng.choice(MONTHS),
        n=rng.randint(2, 48), c=rng.choice(CITIES), o="%d/%04d" % (rng.randint(90, 99), rng.randint(1, 9999)),
        w=rng.choice(DAYS), p=rng.randint(2, 15), s=rng.choice(NAMES),
        a="{:,}".format(rng.randint(1200, 98000)))


def paragraph(rng, count):
    used, out = set(), []
    while len(out) < count:
        s = sentence(rng)
        if s not in used:
            used.add(s)
            out.append(s)
    return " ".join(out)


def wrap(text, font, size, wide):
    lines, line = [], ""
    for word in text.split():
        trial = (line + " " + word).strip()
        if line and width(trial, font, size) > wide:
            lines.append(line)
            line = word
        else:
            line = trial
    if line:
        lines.append(line)
    return lines


class Page:
    def __init__(self):
        self.ps, self.truth = [], []

    def text(self, x, y, s, font, size):
        esc = s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        self.ps.append("/%s findfont %g scalefont setfont %g %g moveto (%s) show" % (font, size, x, y, esc))

    def para(self, x, y, wide, text, font, size, lead):
        for line in wrap(text, font, size, wide):
            self.text(x, y, line, font, size)
            self.truth.append(line)
            y -= lead
        return y

    def box(self, x, y, w, h):
        self.ps.append("newpath %g %g %g %g rectstroke" % (x, y, w, h))

    def rule(self, x, y, w):
        self.ps.append("newpath %g %g moveto %g 0 rlineto 0.8 setlinewidth stroke" % (x, y, w))


def letter(rng, page):
    page.text(72, 720, "NORTHERN PUMP WORKS", "Helvetica-Bold", 18)
    page.truth.append("NORTHERN PUMP WORKS")
    address = "Dock Road %d, %s" % (rng.randint(2, 180), rng.choice(CITIES))
    page.text(72, 702, address, "Helvetica", 9)
    page.truth.append(address)
    page.rule(72, 694, 468)
    y = 660
    for line in ["Messrs. %s & Sons" % rng.choice(NAMES), "%d Harbour Street" % rng.randint(1, 99),
                 rng.choice(CITIES)]:
        page.text(72, y, line, "Times-Roman", 11)
        page.truth.append(line)
        y -= 13
    date = "%s, %d %s 1994" % (rng.choice(CITIES), rng.randint(1, 28), rng.choice(MONTHS))
    page.text(340, y - 10, date, "Times-Roman", 11)
    page.truth.append(date)
    y -= 44
    dear = "Dear Mr. %s," % rng.choice(NAMES)
    page.text(72, y, dear, "Times-Roman", 11)
    page.truth.append(dear)
    y -= 24
    for _ in range(4):
        y = page.para(72, y, 468, paragraph(rng, 4), "Times-Roman", 11, 13.5) - 10
    for line in ["Yours faithfully,", "%s, Sales Manager" % rng.choice(NAMES)]:
        y -= 14
        page.text(72, y, line, "Times-Roman", 11)
        page.truth.append(line)


def columns(rng, page):
    title = "Report of the %s meeting" % rng.choice(MONTHS)
    page.text(72, 720, title, "Times-Bold", 16)
    page.truth.append(title)
    for x in (72, 318):
        y = 690
        while y > 110:
            y = page.para(x, y, 222, paragraph(rng, 3), "Times-Roman", 10, 12) - 8


def table(rng, page):
    title = "Delivery note %d/%04d" % (rng.randint(90, 99), rng.randint(1, 9999))
    page.text(72, 720, title, "Helvetica-Bold", 14)
    page.truth.append(title)
    y = 680
    head = ["Code", "Description", "Qty", "Price"]
    xs = [72, 150, 380, 460]
    for x, h in zip(xs, head):
        page.text(x, y, h, "Helvetica-Bold", 10)
    page.truth.append(" ".join(head))
    page.rule(72, y - 4, 468)
    y -= 20
    for _ in range(22):
        row = ["%c%04d" % (rng.choice("ABKMPT"), rng.randint(100, 9999)), rng.choice(ITEMS),
               str(rng.randint(1, 250)), "%d.%02d" % (rng.randint(1, 900), rng.randint(0, 99))]
        for x, cell in zip(xs, row):
            page.text(x, y, cell, "Helvetica", 10)
        page.truth.append(" ".join(row))
        y -= 16
    y -= 12
    page.para(72, y, 468, paragraph(rng, 3), "Helvetica", 10, 12)


def form(rng, page):
    """An order form: labelled fields on ruled lines, boxed sections and tick boxes."""
    title = "Order form %d/%04d" % (rng.randint(90, 99), rng.randint(1, 9999))
    page.text(72, 720, title, "Helvetica-Bold", 16)
    page.truth.append(title)
    page.box(66, 520, 480, 180)
    y = 680
    for label in ["Customer", "Address", "Town", "Telephone", "Account number"]:
        value = {"Customer": "%s & Sons" % rng.choice(NAMES), "Address": "Dock Road %d" % rng.randint(2, 180),
                 "Town": rng.choice(CITIES), "Telephone": "0%d-%06d" % (rng.randint(10, 99), rng.randint(0, 999999)),
                 "Account number": "%05d" % rng.randint(0, 99999)}[label]
        page.text(76, y, label, "Helvetica", 9)
        page.rule(180, y - 3, 350)
        page.text(186, y, value, "Courier", 11)
        page.truth.append("%s %s" % (label, value))
        y -= 32
    y = 490
    for _ in range(6):
        item = "%s, %d pieces" % (rng.choice(ITEMS), rng.randint(1, 90))
        page.box(72, y - 2, 10, 10)
        if rng.random() < 0.5:
            page.ps.append("newpath 73 %g moveto 81 %g lineto 73 %g moveto 81 %g lineto 1 setlinewidth stroke"
                           % (y - 1, y + 7, y + 7, y - 1))
        page.text(92, y, item, "Times-Roman", 11)
        page.truth.append(item)
        y -= 20
    page.box(66, 110, 480, y - 110)
    page.para(72, y - 16, 468, paragraph(rng, 12), "Times-Roman", 9, 11)
    page.rule(72, 130, 200)
    page.text(72, 118, "Signature", "Helvetica", 8)
    page.truth.append("Signature")


def mixed(rng, page):
    y = 720
    for font, size, lead, count in [("Helvetica-Bold", 20, 24, 1), ("Times-Roman", 14, 17, 2),
                                    ("Helvetica", 9, 11, 4), ("Courier", 10, 12, 3), ("Times-Roman", 12, 14, 3),
                                    ("Helvetica", 11, 13, 3)]:
        y = page.para(72, y, 468, paragraph(rng, count), font, size, lead) - 14


def main():
    kind, seed, ps_out, txt_out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rng = random.Random("%s-%d" % (kind, seed))
    page = Page()
    {"letter": letter, "columns": columns, "table": table, "mixed": mixed, "form": form}[kind](rng, page)
    angle = rng.uniform(-2.0, 2.0)
    with open(ps_out, "w") as f:
        f.write("%%!PS\n306 396 translate %.3f rotate -306 -396 translate 0 setgray\n" % angle)
        f.write("\n".join(page.ps) + "\nshowpage\n")
    with open(txt_out, "w") as f:
        f.write("\n".join(page.truth) + "\n")


main()
