#!/usr/bin/env python3
"""Writes an XMP packet as a raw developer leaves it in an edited photograph:
200 develop settings, a history of 40 events and 120 keywords.
  develop-settings-xmp.py OUT.xmp"""
import sys

settings = "\n".join(f'   crs:Setting{i}="{i * 7 % 100}"' for i in range(200))
history = "\n".join(f'     <rdf:li stEvt:action="saved" stEvt:instanceID="xmp.iid:{i:08d}" '
                    f'stEvt:when="2026-05-01T10:{i % 60:02d}:00" stEvt:softwareAgent="Editor 1.{i}" '
                    f'stEvt:changed="/metadata"/>' for i in range(40))
keywords = "\n".join(f"     <rdf:li>keyword {i}</rdf:li>" for i in range(120))
with open(sys.argv[1], "w") as f:
    f.write(f"""<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
   xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
   xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"
   xmlns:dc="http://purl.org/dc/elements/1.1/"
{settings}>
   <xmpMM:History><rdf:Seq>
{history}
   </rdf:Seq></xmpMM:History>
   <dc:subject><rdf:Bag>
{keywords}
   </rdf:Bag></dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
""")
