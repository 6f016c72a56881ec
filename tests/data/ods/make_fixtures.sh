#!/bin/sh
# Writes the source of each ODS fixture as a flat OpenDocument file and lets LibreOffice save it as
# .ods, so that the fixtures carry LibreOffice's own repeats, automatic styles and text marks; gnumeric's
# ssconvert, when installed, saves them again in its own way as *_gnumeric.ods (styled repeats to the
# last column, "transparent" backgrounds, zero-padded duration hours).
# Needs soffice (LibreOffice). The expected TSV files next to the fixtures are checked by hand
# against content.xml; rerun this only to change the fixtures, and review the exports again.
set -eu
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

namespaces='xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
  xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
  xmlns:xlink="http://www.w3.org/1999/xlink"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet"'

# Numbers, truth values, dates and times, each with its number format.
cat > "$work/kinds.fods" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<office:document $namespaces>
 <office:automatic-styles>
  <number:percentage-style style:name="Npct"><number:number number:decimal-places="0" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
  <number:currency-style style:name="Neur"><number:currency-symbol number:language="nl" number:country="NL">€</number:currency-symbol><number:text> </number:text><number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:currency-style>
  <number:date-style style:name="Ndate"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
  <number:date-style style:name="Nstamp"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:date-style>
  <number:time-style style:name="Ntime"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
  <number:time-style style:name="Nspan" number:truncate-on-overflow="false"><number:hours/><number:text>:</number:text><number:minutes number:style="long"/></number:time-style>
  <number:boolean-style style:name="Nbool"><number:boolean/></number:boolean-style>
  <style:style style:name="cPct" style:family="table-cell" style:data-style-name="Npct"/>
  <style:style style:name="cEur" style:family="table-cell" style:data-style-name="Neur"/>
  <style:style style:name="cDate" style:family="table-cell" style:data-style-name="Ndate"/>
  <style:style style:name="cStamp" style:family="table-cell" style:data-style-name="Nstamp"/>
  <style:style style:name="cTime" style:family="table-cell" style:data-style-name="Ntime"/>
  <style:style style:name="cSpan" style:family="table-cell" style:data-style-name="Nspan"/>
  <style:style style:name="cBool" style:family="table-cell" style:data-style-name="Nbool"/>
 </office:automatic-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Numbers">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>whole</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="-12"><text:p>-12</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="1E+21"><text:p>1E+21</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>real</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="3.5"><text:p>3.5</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="0.1"><text:p>0.1</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="1234567.891"><text:p>1234567.891</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="0.0000001"><text:p>1E-07</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>percent and money</text:p></table:table-cell>
     <table:table-cell table:style-name="cPct" office:value-type="percentage" office:value="0.25"><text:p>25%</text:p></table:table-cell>
     <table:table-cell table:style-name="cEur" office:value-type="currency" office:currency="EUR" office:value="12.5"><text:p>€ 12,50</text:p></table:table-cell>
     <table:table-cell table:style-name="cEur" office:value-type="currency" office:currency="EUR" office:value="-3"><text:p>-€ 3,00</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>formulas</text:p></table:table-cell>
     <table:table-cell table:formula="of:=1+2" office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
     <table:table-cell table:style-name="cBool" table:formula="of:=TRUE()" office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
     <table:table-cell table:style-name="cBool" office:value-type="boolean" office:boolean-value="false"><text:p>FALSE</text:p></table:table-cell>
     <table:table-cell table:formula="of:=[.B2]*2" office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>repeated</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Dates">
    <table:table-row>
     <table:table-cell table:style-name="cDate" office:value-type="date" office:date-value="2023-03-15"><text:p>2023-03-15</text:p></table:table-cell>
     <table:table-cell table:style-name="cStamp" office:value-type="date" office:date-value="2023-03-15T10:20:30"><text:p>2023-03-15 10:20:30</text:p></table:table-cell>
     <table:table-cell table:style-name="cDate" office:value-type="date" office:date-value="1899-12-30"><text:p>1899-12-30</text:p></table:table-cell>
     <table:table-cell table:style-name="cStamp" office:value-type="date" office:date-value="2024-02-29T23:59:59.5"><text:p>2024-02-29 23:59:59</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:style-name="cTime" office:value-type="time" office:time-value="PT12H30M00S"><text:p>12:30:00</text:p></table:table-cell>
     <table:table-cell table:style-name="cSpan" office:value-type="time" office:time-value="PT36H00M00S"><text:p>36:00</text:p></table:table-cell>
     <table:table-cell table:style-name="cTime" office:value-type="time" office:time-value="PT00H00M01S"><text:p>00:00:01</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
EOF

# Texts with paragraphs and marks, background colours, merged cells, empty rows and sheets.
cat > "$work/layout.fods" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<office:document $namespaces>
 <office:automatic-styles>
  <style:style style:name="cRed" style:family="table-cell"><style:table-cell-properties fo:background-color="#ff0000"/></style:style>
  <style:style style:name="cBlue" style:family="table-cell"><style:table-cell-properties fo:background-color="#3465a4"/></style:style>
  <style:style style:name="cWrap" style:family="table-cell"><style:table-cell-properties fo:wrap-option="wrap"/></style:style>
  <style:style style:name="tBold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 </office:automatic-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Texts">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>plain</text:p></table:table-cell>
     <table:table-cell table:style-name="cWrap" office:value-type="string"><text:p>first line</text:p><text:p>second line</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p><text:s/>leading space</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:formula="of:=&quot;tab&quot;&amp;CHAR(9)&amp;&quot;inside&quot;" office:value-type="string" office:string-value="tab&#9;inside"><text:p>tab<text:tab/>inside</text:p></table:table-cell>
     <table:table-cell table:formula="of:=&quot;break&quot;&amp;CHAR(10)&amp;&quot;inside&quot;" office:value-type="string" office:string-value="break&#10;inside"><text:p>break</text:p><text:p>inside</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>half <text:span text:style-name="tBold">bold</text:span> text</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p><text:a xlink:href="https://example.org/" xlink:type="simple">a link</text:a></text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Grüße € 😀</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>123</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p/></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>last</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Colours">
    <table:table-row>
     <table:table-cell table:style-name="cRed" office:value-type="string"><text:p>red</text:p></table:table-cell>
     <table:table-cell table:style-name="cBlue" office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>none</text:p></table:table-cell>
     <table:table-cell table:style-name="cRed"/>
     <table:table-cell table:style-name="cRed"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:style-name="cBlue"/>
     <table:table-cell table:style-name="cBlue"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="2" office:value-type="string"><text:p>merged</text:p></table:table-cell>
     <table:covered-table-cell/>
     <table:table-cell office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:covered-table-cell table:number-columns-repeated="2"/>
     <table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
    </table:table-row>
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row>
     <table:table-cell/>
     <table:table-cell/>
     <table:table-cell table:style-name="cRed" office:value-type="string"><text:p>after a gap</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:style-name="cBlue"/>
    </table:table-row>
   </table:table>
   <table:table table:name="Empty">
    <table:table-row><table:table-cell table:style-name="cRed"/></table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
EOF

# A profile of its own, so that a running LibreOffice or another conversion does not interfere.
for name in kinds layout; do
  soffice -env:UserInstallation="file://$work/profile" --headless --convert-to ods --outdir "$work" "$work/$name.fods" >/dev/null
  cp "$work/$name.ods" "./$name.ods"
done

if command -v ssconvert >/dev/null 2>&1; then
  for name in kinds layout; do
    ssconvert -T Gnumeric_OpenCalc:odf "./$name.ods" "./${name}_gnumeric.ods" 2>/dev/null
  done
else
  echo "ssconvert not found: the *_gnumeric.ods fixtures are left as they are" >&2
fi
