"""kiv writes an HTML page as LaTeX with -to text/latex, to standard output or
to the file of -o, and latex compiles what it wrote (a page of raw Latin-1
bytes through the latin1 input encoding in the C locale, and in UTF-8 in a
UTF-8 locale, and a FAQ whose numbered lists hold
headings, anchors, lists and preformatted text that names LaTeX's own end of
verbatim text)."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import UTF8_LOCALE, TempDir, needs, program  # noqa: E402

KIV = program("kiv")
PREAMBLE = b"\\documentstyle[11pt]{report}\n\\begin{document}\n"
CLOSING = b"\n\\end{document}\n"

PAGE = b"""<html><head><title>A page &amp; its title</title></head>
<body>
<h1>Chapter &THORN;orn</h1>
<p>Specials: 50% $5_x {y} #1 a\\b x^2 ~home a|b &lt;tag&gt; &amp; [a] (b);
and a line of words that goes on and on, past the width of one line, so that
kiv has to cut it at a blank or before a comma.
<p>Phrases: <b>bold</b> <i>italic</i> <em>em</em> <strong>strong</strong>
<code>code</code> <kbd>kbd</kbd> <cite>Knuth84</cite> <address>address</address>
<a href="other.html">a link</a>.
<p>An image <img src="picture.gif" alt="picture"> in the text.
<ul><li>one<li>two</ul>
<ol><li>first<li>second</ol>
<dl><dt>Term [with] brackets<dd>Its definition.<dt>Second<dd>Another.</dl>
<pre>int main() { return a &lt; b &amp;&amp; c[i] &gt; $x_y; } // 100% \\ {}
</pre>
<h2>Letters</h2>
<p>&ETH; &eth; &THORN; &thorn; &eacute; &aring; &Aring;ngstr&ouml;m &szlig; &quot;q&quot;
<h2>Symbols &amp; &alpha;&rarr;&omega;</h2>
<p>&nbsp;&copy; &reg; &para; &sect; &laquo;&raquo; &ndash; &mdash; &hellip; &lsquo;x&rsquo; &ldquo;y&rdquo; &euro;
&trade; &alpha;&Omega; &rarr;&hArr; &forall;&le;&infin; &there4; &shy; &#x2192; &#150; &#153; &#xe9;
<table><caption>Distributions</caption><tr><th>name<th>R name<tr><td>Cauchy<td>cauchy</table>
<pre><b><code># pvcreate /dev/sdb2
</code></b><code>  Physical volume created &hellip;&nbsp;&rarr;
</code></pre>
</body></html>
"""

# The shape of a FAQ: numbered items holding a heading, its numbered
# questions each an anchor, a heading, a paragraph and a list.
FAQ_PAGE = b"""<html><head><title>Frequently asked</title>
<script>if (a < b) { document.write("<li>no"); }</script></head>
<body><h1>The FAQ</h1>
<OL>
<li><h2>General information</h2>
  <OL>
  <li><a name="what"></a><h3>What is it?</h3>
     <p>A compiler for:
     <ul><li>one system<li>[and] another</ul>
  <li><a name="which"></a><h3>Which versions exist?</h3>
     <p>See <a href="versions.html">the list</a>.
  </OL>
<li><h2>Writing about LaTeX</h2>
  <OL>
  <li><a name="verbatim"></a><h3>How does verbatim text end?</h3>
     <pre>\\begin{verbatim}
$x$ &amp; #1 % &lt;caf&eacute;&gt;
\\end{verbatim}
</pre>
  </OL>
</OL>
<abstract><li>An item<dt>A term<dd>Its text</abstract>
</body></html>
"""

LATIN1_PAGE = b"<title>Caf\xe9</title><h1>\xc6sop</h1><p>na\xefve Stra\xdfe se\xf1or M\xfcnchen \xc5ngstr\xf6m\n"


def run_kiv(directory, *args, locale="C"):
    env = dict(os.environ)
    env.pop("KIV_CONFIG", None)
    env.pop("DISPLAY", None)
    env["LC_ALL"] = locale
    return subprocess.run([KIV, *args], cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, timeout=60)


def compile_latex(directory, main):
    """latex's run on `main` in the directory: (exit status, its output)."""
    result = subprocess.run(["latex", "-interaction=nonstopmode", "-halt-on-error", main], cwd=directory,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("latin-1")[-3000:]


class KivWritesLaTeX(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-latex-")
        self.dir = self.tmp.path
        self.write("page.html", PAGE)
        self.write("latin1.html", LATIN1_PAGE)
        self.write("faq.html", FAQ_PAGE)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_standard_output_holds_the_document_as_latex(self):
        result = run_kiv(self.dir, "-to", "text/latex", "page.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        tex = result.stdout
        # A UTF-8 terminal gets the page's letters.
        self.assertIn(b"  Physical volume created \xe2\x80\xa6 \xe2\x86\x92\n",
                      run_kiv(self.dir, "-to", "text/latex", "page.html", locale=UTF8_LOCALE).stdout)
        self.assertTrue(tex.startswith(PREAMBLE), tex[:200])
        self.assertTrue(tex.endswith(CLOSING), tex[-200:])
        for piece in [b"\\title{A page \\& its title}", b"\\chapter{Chapter", b"50\\% \\$5\\_x \\{y\\} \\#1",
                      b"a$\\backslash$b x$\\hat{ }$2", b"$<$tag$>$", b"{\\bf bold}", b"{\\em Knuth84}",
                      b"\\_FIGUR\\_", b"\\begin{itemize}", b"\\begin{enumerate}", b"\\begin{description}",
                      b"\\item[Term [with{]} brackets]Its definition.", b"\\begin{verbatim}",
                      b"a < b && c[i] > $x_y; } // 100% \\ {}", b"\\'{e}", b"\\AA ngstr\\\"{o}m", b"\\ss ",
                      b"\\section{Symbols \\& $\\alpha$$\\rightarrow$$\\omega$}", b"~\\copyright ",
                      b"-- --- \\ldots `x' ``y''", b"\n\nDistributions\n\n\n\n name R name\n\n Cauchy cauchy",
                      b"# pvcreate /dev/sdb2\n",
                      # (In the C locale a UTF-8 letter holding a byte 0x80-0x9F is '?'.)
                      b"  Physical volume created ? ?\n"]:
            self.assertIn(piece, tex)
        for line in tex.split(b"\n"):
            self.assertLessEqual(len(line), 77, line)

    def test_o_writes_the_same_document_into_its_file(self):
        expected = run_kiv(self.dir, "-to", "text/latex", "page.html").stdout
        result = run_kiv(self.dir, "-to", "text/latex", "-o", "out.tex", "page.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(self.read("out.tex"), expected)

    @needs("latex")
    def test_latex_compiles_the_pages(self):
        result = run_kiv(self.dir, "-to", "text/latex", "-o", "out.tex", "page.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        status, log = compile_latex(self.dir, "out.tex")
        self.assertEqual(status, 0, log)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "out.dvi")))

        result = run_kiv(self.dir, "-to", "text/latex", "-o", "latin1.tex", "latin1.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"na\xefve", self.read("latin1.tex"))
        self.write("main.tex", b"\\RequirePackage[latin1]{inputenc}\\input{latin1.tex}\n")
        status, log = compile_latex(self.dir, "main.tex")
        self.assertEqual(status, 0, log)

        # In a UTF-8 locale the Latin-1 page is written in UTF-8, which latex
        # reads by default.
        result = run_kiv(self.dir, "-to", "text/latex", "-o", "utf8.tex", "latin1.html", locale=UTF8_LOCALE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"na\xc3\xafve", self.read("utf8.tex"))
        status, log = compile_latex(self.dir, "utf8.tex")
        self.assertEqual(status, 0, log)

    @needs("latex")
    def test_latex_compiles_a_faq_of_nested_lists_and_headings(self):
        result = run_kiv(self.dir, "-to", "text/latex", "-o", "faq.tex", "faq.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        tex = self.read("faq.tex")
        # The verbatim text is all there, its entities as their characters
        # (in UTF-8: the page's bytes are ASCII, and ASCII is UTF-8).
        self.assertIn(b"\\begin{verbatim}\\begin{verbatim}\n$x$ & #1 % <caf\xc3\xa9>\n\\end{verbatim\n}", tex)
        self.assertNotIn(b"document.write", tex)
        status, log = compile_latex(self.dir, "faq.tex")
        self.assertEqual(status, 0, log)


if __name__ == "__main__":
    unittest.main()
