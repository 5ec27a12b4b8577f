/*                                                                 Café & entities
Named entities

   Æ Á Â À Å Ã Ä Ç Ð É Ê È Ë Í Î Ì Ï Ñ Ó Ô Ò Ø Õ Ö Þ Ú Û Ù Ü Ý á â æ à & å ã ä
   ç é ê è ð ë > í î ì ï < ñ ó ô ò ø õ ö " ß þ ú û ù ü ý ÿ
   
Character references

   ABC été <tag> beyond Latin-1: Ł … € 你好 no letter: [?] [?] [?] huge: [?]
   hexadecimal: [A] → … [?] [?] Windows-1252: – ™ € ’ [?]
   
Entities of HTML 4.01

   © ® ¶ § « » – — … ‘x’ “y” € ™ αβΩ → ⇔ ∀x ≤ ∞
   
Not entities

   a & b, &AMP; &nbspx; &unknown; and a lone & at the end of a word&
   
   Terminators: < x >bold caféé éé & */
